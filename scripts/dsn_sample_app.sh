#!/usr/bin/env bash
# Writes DSN_ARCV's sample application into DIR: the kernel server's configuration (the domain
# PLANT, the minute tag and the key-10 tick driven by the server, the status and message tags and
# request mailbox of DSN_ARCV and of its instances 1 and 2 (tasks DSN_ARCV1 and DSN_ARCV2), the tags
# of the database alias PLANT, and the client tasks LOGGER, WATCHER and BENCH with their reply
# mailboxes 5:2, 5:3 and 5:4),
# the archives made with the CT builder of BIN (the task archive PLANT/ct/dsnhist.ct with, for each
# instance 0, 1 and 2, the alias PLANT on the data source CONNECTION and the instance's mailbox
# table; the domain's plant/ct/global.ct; ct/dbschema.ct with the tag-log schema) and the settings
# file vidud.ini with the fatal error codes of a lost PostgreSQL connection.
#
# DIR is new, empty or one that a sample application script wrote: any other is refused, not
# emptied (scripts/app_dir.sh).
#
#   VQ_DSN_CONNECTION=CONNECTION bash scripts/dsn_sample_app.sh DIR BIN [DSN_ARCV-OPTIONS]
#
# CONNECTION is an ODBC connection string with DRIVER= or DSN= (for the local PostgreSQL through
# psqlODBC: "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so;SERVERNAME=/var/run/postgresql;
# DATABASE=postgres;UID=me"), taken from the environment (VQ_DSN_CONNECTION) or from the file
# VQ_DSN_CONNECTION_FILE names: it may hold a password (PWD=), which a command line would show to
# every user through ps. Tags and mailboxes of instance N: status 1:4N, message 3:4N, requests
# 5:4N (N = 0, 1, 2: 1:40, 1:41, 1:42 ...).
# The part every sample application shares is written by scripts/sample_app_common.py.
set -euo pipefail
source "$(dirname "$0")/app_dir.sh"
app=$(app_dir_absolute "$1") bin=$(app_dir_absolute "$2") options=${3:--L 1 -V 1}
# Options begin with '-': a third word that does not is a connection string given the old way.
case $options in
  -*) ;;
  *) echo "dsn_sample_app.sh: the connection string is taken from VQ_DSN_CONNECTION or the file" \
       "VQ_DSN_CONNECTION_FILE names, not from the command line; the third word is DSN_ARCV's options;" \
       "nothing was written" >&2
     exit 2 ;;
esac
connection=${VQ_DSN_CONNECTION:-}
if [ -z "$connection" ] && [ -n "${VQ_DSN_CONNECTION_FILE:-}" ]; then
  connection=$(cat "$VQ_DSN_CONNECTION_FILE") || exit 2
fi
[ -n "$connection" ] || {
  echo "dsn_sample_app.sh: no connection string: set VQ_DSN_CONNECTION, or VQ_DSN_CONNECTION_FILE to a" \
    "file that holds one; nothing was written" >&2
  exit 2
}
cd "$(dirname "$0")/.."
app_dir_claim "$app"
app_dir_undo_on_failure "$app"
# The connection string may hold a password: it reaches python through the environment, never
# a command line that ps shows, and the files that carry it (archives.json and the task archive)
# are made readable by their owner alone from the start.
caller_umask=$(umask)
umask 077
VQ_SAMPLE_CONNECTION=$connection python3 - "$app" "$options" <<'PY'
import os
import sys
sys.path.insert(0, "scripts")
from sample_app_common import write_app
app, options = sys.argv[1:3]
connection = os.environ["VQ_SAMPLE_CONNECTION"]
tags, tasks, tables = [], [], []
for n in (0, 1, 2):
    task = "DSN_ARCV" + (str(n) if n else "")
    tags += [{"ref": f"1:4{n}", "type": "analog", "name": f"{task} status"},
             {"ref": f"3:4{n}", "type": "message", "name": f"{task} message", "capacity": 80},
             {"ref": f"5:4{n}", "type": "mailbox", "name": f"{task} requests", "owner": task}]
    arguments = options + (f" -U {n}" if n else "")
    tasks.append({"name": task, "description": "Historian for ODBC", "ct_directory": app,
                  "arguments": arguments, "status_tag": f"1:4{n}", "message_tag": f"3:4{n}"})
    # Only instance 0 has the alias's tags: the instances share one data source, not its state.
    alias = {"name": "PLANT", "connection": connection}
    if n == 0:
        alias.update({"control_tag": "PLANT_CONTROL", "status_tag": "PLANT_STATUS", "message_tag": "PLANT_MESSAGE"})
    tables += [
        {"layout": "alias_dsn", "name": "ALIAS", "header": {"instance": n}, "records": [alias]},
        {"layout": "mailbox", "name": "MAILBOX", "header": {"instance": n}, "records": [f"MBX{n}"]},
    ]
write_app(app, tags=tags, tasks=tasks, archive="PLANT/ct/dsnhist.ct", tables=tables,
          archive_tags={"MBX0": "5:40", "MBX1": "5:41", "MBX2": "5:42"})
PY
"$bin/vq_ctbuild" build "$app/archives.json" -C "$app"
umask "$caller_umask"
# Each product's section: a lost connection (08S01, and the server's shutdown 57P01 and lost link
# 08006 on PostgreSQL) marks the alias fatal, and the next request reconnects it.
cat > "$app/vidud.ini" <<'INI'
[PostgreSQL]
FatalErrorCodes="08S01", "57P01", "08006"

[MariaDB]
FatalErrorCodes="08S01", "HY000(2006)", "HY000(2013)"

[SQLite]
FatalErrorCodes="08S01"
INI
