#!/usr/bin/env bash
# vq_client against XBS_ARCV on the sample application, as an operator uses it: an operator event
# lands in a table made from the OPEREVENT schema and reads back, through the historian and
# through python3-dbfread from the table's file; rows print by the prepared SELECT's own columns and
# a fetch that reaches the end says so; an EXEC says how many of its rows were stored; params
# holds for the next prep only; a text longer than its parameter's width is refused by the client;
# exec and fetch without a prepared statement are refused by the client, saying why there is none
# (the last prep failed, with its status; clst closed it; none was made); --timeout holds for the
# OPEN; an OPEN to a historian that is not running is refused at once and leaves nothing in its
# mailbox; every command that --help names is one the client knows.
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
refuse() { ! grep -qE -- "$2" "$1" || { cat "$1"; fail "did not expect \"$2\""; }; }
client() {  # vq_client with the commands; its exit code goes to $app/code
  local args=() code=0
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:1 ${timeout:---timeout 20} "${args[@]}" || code=$?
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

# Rows by the prepared SELECT's columns without a describe of the client's; the fetch that reaches
# the end with rows says so.
client "open PLANT" "prep 10 select OPERNAME, EVNTYPE from OPLOG order by LOGTIME" "exec" "fetch 1" "fetch 5" \
  > "$app/columns.out" 2>&1
exit_code 0 columns.out
expect "$app/columns.out" "^  1 rows$"
expect "$app/columns.out" "^  OPERNAME='anna' EVNTYPE='3'$"
expect "$app/columns.out" "^  1 rows, end of result$"
expect "$app/columns.out" "^  OPERNAME='ben' EVNTYPE='4'$"

# Stored-row counts, and params for the next prep only: the second prep takes no values.
client "open PLANT" "prep CREATE TABLE NOTES (ID INTEGER, NOTE CHAR(20))" "exec" \
  "prep CREATE UNIQUE INDEX NOTESID ON NOTES (ID)" "exec" \
  "params long,text:21" "prep 5 insert into NOTES (ID, NOTE) values (?, ?)" "exec 1 'one' | 2 'two'" \
  "exec 3 'three' | 1 'again' | 4 'four'" \
  "prep insert into NOTES (ID, NOTE) values (5, 'five')" "exec" "exec 6 'six'" > "$app/stored.out" 2>&1
exit_code 1 stored.out
expect "$app/stored.out" "^  2 of 2 rows stored$"
expect "$app/stored.out" "^  row 1: status 19 HSDUPLICATE"
expect "$app/stored.out" "^  2 of 3 rows stored$"
expect "$app/stored.out" "^exec: the statement takes no parameter values"
client "open PLANT" "prep 10 select ID from NOTES order by ID" "exec" "fetch" > "$app/notes.out" 2>&1
for id in 1 2 3 4 5; do expect "$app/notes.out" "^  ID='$id'$"; done
refuse "$app/notes.out" "ID='6'"

# A text longer than its parameter's width is refused by the client, naming the row and the
# parameter; nothing of that EXEC is sent, and a text that fits is stored whole.
client "open PLANT" "params long,text:11" "prep 5 insert into NOTES (ID, NOTE) values (?, ?)" \
  "exec 7 'overtemp15' | 8 'overtemp15chars'" "exec 9 'overtemp15'" > "$app/width.out" 2>&1
exit_code 1 width.out
expect "$app/width.out" "^exec: row 1, parameter 2: a text of 15 characters does not fit its width of 11"
expect "$app/width.out" "^  1 of 1 rows stored$"
client "open PLANT" "prep 10 select ID, NOTE from NOTES where ID >= 7 order by ID" "exec" "fetch" > "$app/fits.out" 2>&1
expect "$app/fits.out" "^  ID='9' NOTE='overtemp15"
refuse "$app/fits.out" "ID='[78]'"

# A failed prep leaves nothing to execute or fetch: the client refuses them and sends nothing,
# saying that the prep failed and with what status, with values given or not.
client "open PLANT" "prep select X from NOSUCH" "exec" "exec 'X'" "fetch" "clst" > "$app/noprep.out" 2>&1
exit_code 1 noprep.out
status=$(sed -n 's/^PREP: status \([0-9]*\) \([A-Z]*\), error \(-*[0-9]*\).*/\1 \2, error \3/p' "$app/noprep.out")
[ -n "$status" ] || { cat "$app/noprep.out"; fail "no PREP status"; }
for c in exec fetch clst; do expect "$app/noprep.out" "^$c: no prepared statement: the last prep failed with status $status$"; done
[ "$(grep -c "^exec: no prepared statement: the last prep failed" "$app/noprep.out")" = 2 ] ||
  { cat "$app/noprep.out"; fail "exec with a value was not refused for the failed prep"; }
refuse "$app/noprep.out" "^(EXEC|FTCH|CLST):"
refuse "$app/noprep.out" "takes no parameter values"
# A statement closed by clst is named as closed; in a new session none was made.
client "open PLANT" "prep 10 select ID from NOTES" "clst" "exec" "exec 'X'" "open PLANT" "fetch" > "$app/closed.out" 2>&1
exit_code 1 closed.out
handle=$(sed -n 's/^  handle \([0-9]*\), statement kind.*/\1/p' "$app/closed.out")
[ "$(grep -c "^exec: no prepared statement: statement $handle was closed by clst$" "$app/closed.out")" = 2 ] ||
  { cat "$app/closed.out"; fail "exec after clst did not say the statement was closed"; }
expect "$app/closed.out" "^fetch: no prepared statement: no prep was made in this session$"

# Every command --help names is one the client knows.
"$bin/vq_client" --help > "$app/help.out"
for c in $(sed -n '/^Commands/,/^Texts/s/^  \([a-z]*\).*/\1/p' "$app/help.out") rollback long; do
  client "$c" > "$app/command.out" 2>&1
  refuse "$app/command.out" "unknown command"
done

# --timeout holds for the OPEN: a historian that takes no requests is given up after 5 ticks of the
# key-10 tag, not the 30 of the OPEN's own rule. The tick tag's count tells how long the client waited.
tick() { "$bin/vq_kernelctl" read 1:10 | awk '{print $3}'; }
kill -STOP "$historian_pid"
before=$(tick)
timeout="--timeout 5" client "open PLANT" > "$app/timeout.out" 2>&1
waited=$(($(tick) - before))
kill -CONT "$historian_pid"
exit_code 1 timeout.out
expect "$app/timeout.out" "^OPEN failed: status 10"
[ "$waited" -lt 20 ] || fail "the OPEN waited $waited ticks with --timeout 5"

# With the historian stopped, an OPEN is refused at once and leaves its mailbox empty.
app_stop_historian
client "open PLANT" "oper PLANT.OPLOG OPERNAME=carl" > "$app/gone.out" 2>&1
exit_code 1 gone.out
expect "$app/gone.out" "^OPEN not sent: task XBS_ARCV, the owner of mailbox 5:1, is not registered"
expect "$app/gone.out" "^OPER not sent: task XBS_ARCV"
"$bin/vq_kernelctl" mailboxes > "$app/mailboxes.out"
expect "$app/mailboxes.out" "^5:1 .* waiting 0 of"
echo "client_tool: every command gave the expected result"
