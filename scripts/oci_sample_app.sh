#!/usr/bin/env bash
# Writes OCI_ARCV's sample application into DIR: the kernel server's configuration (the domain
# PLANT, the minute tag and the key-10 tick (clients count their time-outs in it) driven by the
# server, OCI_ARCV's status and message tags and request mailbox, the tags of the database alias
# PLANT with its user, password and connect-string tags, and the client tasks LOGGER, WATCHER and
# BENCH with their reply mailboxes 5:2, 5:3 and 5:4), the
# archives made with the CT builder of BIN (the task archive PLANT/ct/oc7hist.ct with the alias
# PLANT on CONNECT and the mailbox table; the domain's plant/ct/global.ct; ct/dbschema.ct with the
# tag-log schema), the OCI layer's names file DIR/oci_names (VQ_OCI_NAMES for the program) and the
# settings file vidud.ini, whose fatal error codes are the layer's for a lost connection.
#
# DIR is new, empty or one that a sample application script wrote: any other is refused, not
# emptied (scripts/app_dir.sh).
#
#   bash scripts/oci_sample_app.sh DIR BIN CONNECT [OCI_ARCV-OPTIONS]
#
# CONNECT is a name of the names file ("VQTEST"); the names file is copied from VQ_OCI_NAMES, or
# made from VQ_OCI_CONNINFO as "CONNECT = <conninfo>". The alias's Oracle user and password come
# from VQ_OCI_APP_USER and VQ_OCI_APP_PASSWORD (default vqhist / vqhist): the alias row keeps them,
# and the alias's user and password tags (3:32, 3:33) change them at run time. Tags: status 1:40,
# message 3:40, requests 5:40.
# The part every sample application shares is written by scripts/sample_app_common.py.
set -euo pipefail
source "$(dirname "$0")/app_dir.sh"
app=$(app_dir_absolute "$1") bin=$(app_dir_absolute "$2") connect=$3 options=${4:--L 1 -V 1}
user=${VQ_OCI_APP_USER:-vqhist} password=${VQ_OCI_APP_PASSWORD:-vqhist}
# Where the connect name leads is checked before the directory is touched.
if [ -z "${VQ_OCI_CONNINFO:-}" ] && ! [ -f "${VQ_OCI_NAMES:-}" ]; then
  echo "oci_sample_app.sh: the connect name $connect needs a names file: set VQ_OCI_NAMES to one" \
    "(db_oci_exports of scripts/db_servers.sh writes one for a private PostgreSQL) or VQ_OCI_CONNINFO" \
    "to a libpq connection string ('host=... dbname=...'); nothing was written" >&2
  exit 2
fi
names=${VQ_OCI_NAMES:+$(app_dir_absolute "$VQ_OCI_NAMES")}
cd "$(dirname "$0")/.."
app_dir_claim "$app"
app_dir_undo_on_failure "$app"
if [ -n "${VQ_OCI_CONNINFO:-}" ]; then
  printf '%s = %s\n' "$connect" "$VQ_OCI_CONNINFO" > "$app/oci_names"
else
  cp "$names" "$app/oci_names"
fi
chmod 600 "$app/oci_names"
# The password reaches python through the environment, never a command line that ps shows, and
# the files that carry it (archives.json and the task archive) are made readable by their owner
# alone from the start.
caller_umask=$(umask)
umask 077
VQ_SAMPLE_PASSWORD=$password python3 - "$app" "$connect" "$options" "$user" <<'PY'
import os
import sys
sys.path.insert(0, "scripts")
from sample_app_common import write_app
app, connect, options, user = sys.argv[1:5]
password = os.environ["VQ_SAMPLE_PASSWORD"]
tags = [
    {"ref": "3:32", "type": "message", "name": "PLANT user", "capacity": 31},
    {"ref": "3:33", "type": "message", "name": "PLANT password", "capacity": 31},
    {"ref": "3:34", "type": "message", "name": "PLANT connect string", "capacity": 80},
    {"ref": "1:40", "type": "analog", "name": "OCI_ARCV status"},
    {"ref": "3:40", "type": "message", "name": "OCI_ARCV message", "capacity": 80},
    {"ref": "5:40", "type": "mailbox", "name": "OCI_ARCV requests", "owner": "OCI_ARCV"},
]
tasks = [{"name": "OCI_ARCV", "description": "Historian for Oracle (OCI 7)", "ct_directory": app, "arguments": options,
          "status_tag": "1:40", "message_tag": "3:40"}]
alias = {"name": "PLANT", "user": user, "password": password, "connect": connect,
         "user_tag": "PLANT_USER", "password_tag": "PLANT_PASSWORD", "connect_tag": "PLANT_CONNECT",
         "control_tag": "PLANT_CONTROL", "status_tag": "PLANT_STATUS", "message_tag": "PLANT_MESSAGE"}
write_app(app, tags=tags, tasks=tasks, archive="PLANT/ct/oc7hist.ct", tables=[
              {"layout": "alias_oci", "name": "ALIAS", "header": {"instance": 0}, "records": [alias]},
              {"layout": "mailbox", "name": "MAILBOX", "header": {"instance": 0}, "records": ["MBX0"]}],
          archive_tags={"MBX0": "5:40", "PLANT_USER": "3:32", "PLANT_PASSWORD": "3:33", "PLANT_CONNECT": "3:34"})
PY
"$bin/vq_ctbuild" build "$app/archives.json" -C "$app"
umask "$caller_umask"
# The call that finds the connection lost (3113) and every later call of that login (-3114) mark
# the alias fatal; the next request reconnects it, or the operator's toggle of its control tag does.
cat > "$app/vidud.ini" <<'INI'
[OCI_ARCV]
FatalErrorCodes=3113, -3114
INI
