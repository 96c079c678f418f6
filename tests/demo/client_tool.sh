#!/usr/bin/env bash
# vq_client against XBS_ARCV on the sample application, as an operator uses it: an operator event
# lands in a table made from the OPEREVENT schema and reads back, through the historian and
# through python3-dbfread from the table's file.
#
#   bash tests/demo/client_tool.sh BIN DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 app=$2
bash scripts/sample_app.sh "$app" "$bin" "-L 1 -i 30"
export VQKERNEL_SEGMENT=/vq-client-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test
source scripts/app_run.sh
trap app_cleanup EXIT
fail() { echo "client_tool: $*" >&2; exit 1; }
expect() { grep -qE -- "$2" "$1" || { cat "$1"; fail "expected \"$2\""; }; }
client() {  # vq_client with the commands; its exit code goes to $app/code
  local args=() code=0
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:1 --timeout 20 "${args[@]}" || code=$?
  echo "$code" > "$app/code"
}
exit_code() { [ "$(cat "$app/code")" = "$1" ] || { cat "$app/$2"; fail "$2: exit code $(cat "$app/code"), not $1"; }; }

app_start_server
app_start_historian

# Operator events without a session of the client's own: the first creates OPLOG from OPEREVENT.
client "oper PLANT.OPLOG TIME=20261216090000 OPERNAME=anna EVNTYPE=3 EVNTMSG='valve V12 opened'" \
  "oper PLANT.OPLOG TIME=20261216091500 OPERNAME=ben EVNTYPE=4 EVNTMSG=" > "$app/oper.out" 2>&1
exit_code 0 oper.out
expect "$app/oper.out" "^OPER: status 0"
client "open PLANT" "dsql select OPERNAME, EVNTYPE, EVNTMSG from OPLOG order by LOGTIME" \
  "prep 10 select OPERNAME, EVNTYPE, EVNTMSG from OPLOG order by LOGTIME" "exec" "fetch" > "$app/read.out" 2>&1
expect "$app/read.out" "OPERNAME='anna' EVNTYPE='3' EVNTMSG='valve V12 opened'"
expect "$app/read.out" "OPERNAME='ben' EVNTYPE='4' "
/usr/bin/python3 - "$app/db/plant/OPLOG.cdb" > "$app/oplog.dbf" <<'PY'
import sys, dbfread
for r in dbfread.DBF(sys.argv[1]):
    print(" ".join("%s=%s" % (k, v) for k, v in r.items()))
PY
expect "$app/oplog.dbf" "LOGTIME=2026-12-16 OPERNAME=anna EVNTYPE=3 EVNTMSG=valve V12 opened"
# An event whose fields do not read is refused by the client.
client "oper PLANT.OPLOG OPERNAME" > "$app/bad.out" 2>&1
exit_code 1 bad.out
expect "$app/bad.out" "^oper: write oper ALIAS.TABLE"

app_stop_historian
echo "client_tool: every command gave the expected result"
