#!/usr/bin/env bash
# Writes TDS_ARCV's sample application into DIR: the kernel server's configuration (the domain
# PLANT, the minute tag and the key-10 tick (clients count their time-outs in it) driven by the
# server, TDS_ARCV's status tag 1:40, message tag 3:40 and request mailbox 5:40, the tags of the
# database alias PLANT, and the client tasks LOGGER, WATCHER and BENCH with their reply mailboxes
# 5:2, 5:3 and 5:4), the archives made with the CT builder of BIN (the task
# archive PLANT/ct/tdshist.ct with the aliases PLANT, which logs in as the server's user, and OPENER,
# whose blank user takes the OPEN request's login; the domain's plant/ct/global.ct; ct/dbschema.ct
# with the tag-log schema) and the settings file vidud.ini, whose fatal error codes are DB-Library's
# for a lost or dead connection.
#
# DIR is new, empty or one that a sample application script wrote: any other is refused, not
# emptied (scripts/app_dir.sh).
#
#   [VQ_TDS_APP_PASSWORD=PASSWORD] bash scripts/tds_sample_app.sh DIR BIN [SERVER [DATABASE [USER]]]
#
# The password of USER comes from the environment (VQ_TDS_APP_PASSWORD, default vqpass), never the
# command line, where ps shows it to every user; the files that hold it (archives.json and the
# task archive) are readable by their owner alone.
# SERVER is a name of the FreeTDS configuration that FREETDSCONF (or freetds.conf) holds, with
# "tds version = 5.0". Without SERVER, a vq_tds_server of BIN (databases under DIR/tds, login
# vq:vqpass) is started for the application and left running; its pid is in DIR/tds/server.pid while
# it runs (the server removes the file when it stops) and DIR/tds/freetds.conf names it VQTDS: export
# FREETDSCONF=DIR/tds/freetds.conf before TDS_ARCV starts, and stop the server with
# kill $(cat DIR/tds/server.pid) when done (the script says both). A server that an earlier run left
# running in DIR is stopped before DIR is written again.
# The part every sample application shares is written by scripts/sample_app_common.py.
set -euo pipefail
source "$(dirname "$0")/app_dir.sh"
app=$(app_dir_absolute "$1") bin=$(app_dir_absolute "$2")
server=${3:-} database=${4:-vqdb} user=${5:-vq} password=${VQ_TDS_APP_PASSWORD:-vqpass}
if [ $# -gt 5 ]; then
  echo "tds_sample_app.sh: the password is taken from VQ_TDS_APP_PASSWORD, not from the command line;" \
    "nothing was written" >&2
  exit 2
fi
options=${TDS_ARCV_OPTIONS:--L 1 -V 1 -W 30}
cd "$(dirname "$0")/.."
# The server an earlier run started here would go on serving databases that the claim removes.
if [ -f "$app/tds/server.pid" ] && [ -f "$app/$app_dir_marker" ]; then
  old_pid=$(cat "$app/tds/server.pid")
  if [ "$(cat "/proc/$old_pid/comm" 2>/dev/null)" = vq_tds_server ]; then
    kill "$old_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$old_pid" 2>/dev/null || break; sleep 0.1; done
  fi
fi
app_dir_claim "$app"
app_dir_undo_on_failure "$app"
if [ -z "$server" ]; then
  VQ_TDS_SERVER=$bin/vq_tds_server
  export VQ_TDS_SERVER VQTDS_USER=$user VQTDS_PASSWORD=$password
  # shellcheck source=scripts/tds_server.sh
  source scripts/tds_server.sh
  tds_server_start "$app" --database "$database" --pid-file "$app/tds/server.pid"
  app_dir_failure_hook=tds_server_stop
  server=$VQTDS_SERVER
fi
# The password reaches python through the environment, and the files that carry it are made
# readable by their owner alone from the start.
caller_umask=$(umask)
umask 077
VQ_SAMPLE_PASSWORD=$password python3 - "$app" "$server" "$database" "$user" "$options" <<'PY'
import os
import sys
sys.path.insert(0, "scripts")
from sample_app_common import write_app
app, server, database, user, options = sys.argv[1:6]
password = os.environ["VQ_SAMPLE_PASSWORD"]
tags = [
    {"ref": "3:32", "type": "message", "name": "PLANT server", "capacity": 31},
    {"ref": "1:40", "type": "analog", "name": "TDS_ARCV status"},
    {"ref": "3:40", "type": "message", "name": "TDS_ARCV message", "capacity": 80},
    {"ref": "5:40", "type": "mailbox", "name": "TDS_ARCV requests", "owner": "TDS_ARCV"},
]
tasks = [{"name": "TDS_ARCV", "description": "Historian for Sybase(R)", "ct_directory": app,
          "arguments": options, "status_tag": "1:40", "message_tag": "3:40"}]
aliases = [
    # The server's name may be changed at run time through its message tag.
    {"name": "PLANT", "server": server, "database": database, "user": user, "password": password,
     "server_tag": "PLANT_SERVER", "control_tag": "PLANT_CONTROL", "status_tag": "PLANT_STATUS",
     "message_tag": "PLANT_MESSAGE"},
    {"name": "OPENER", "server": server, "database": database, "user": "", "password": ""},
]
write_app(app, tags=tags, tasks=tasks, archive="PLANT/ct/tdshist.ct", tables=[
              {"layout": "alias_tds", "name": "ALIAS", "header": {"instance": 0}, "records": aliases},
              {"layout": "mailbox", "name": "MAILBOX", "header": {"instance": 0}, "records": ["MBX0"]}],
          archive_tags={"MBX0": "5:40", "PLANT_SERVER": "3:32"})
PY
"$bin/vq_ctbuild" build "$app/archives.json" -C "$app"
umask "$caller_umask"
# A read or write on a lost connection (20004, 20006), its end (20017) and a dead DBPROCESS (20047) mark the alias
# fatal; the next request reconnects it.
cat > "$app/vidud.ini" <<'INI'
[TDS_ARCV]
FatalErrorCodes=20004, 20006, 20017, 20047
INI
if [ -n "${tds_server_pid:-}" ]; then
  echo "vq_tds_server (pid $tds_server_pid) runs on 127.0.0.1 port $VQTDS_PORT for this application."
  echo "Before TDS_ARCV starts: export FREETDSCONF=$FREETDSCONF"
  echo "Stop the server when done: kill \$(cat $app/tds/server.pid)"
fi
