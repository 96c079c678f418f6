#!/usr/bin/env bash
# TDS_ARCV end to end under the kernel server on a vq_tds_server of its own, driven by vq_client:
# OPEN (and a refused login), SCHM, DESC, UNIQ, a "register " statement prepared by WATCHER, a
# "log " statement of LOGGER storing 100 rows by procedure calls in one EXEC of which one fails,
# WATCHER receiving the stored rows, a '?' SELECT, 600 rows fetched in blocks, statements that end in
# a comment, serial numbers by procedures, operator events into a table made from OPEREVENT, and
# the stop through the stop flag (exit code 0).
#
#   bash tests/tds/tds_main_job.sh BIN DIR
set -euo pipefail
bin=$1 app=$2
fail() { echo "tds_main_job: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; cat "$app"/hist/PLANT/test/log/*.log >&2 2>/dev/null; exit 1; }
expect() { grep -qiF -- "$2" "$1" || fail "expected \"$2\" in $(basename "$1")"; }
source "$(dirname "$0")/tds_app.sh"
source "$(dirname "$0")/../support/scenario_rows.sh"
tds_app_write
tds_app_start tds-main

client() { tds_app_client "$@"; }  # client TASK REPLY-MAILBOX ALIAS COMMAND...

# A blank-user alias takes the OPEN's login: a wrong password is refused with the server's text.
client LOGGER 5:2 OPENER "close" > "$app/refused.out" 2>&1 || true
cat "$app/refused.out"
expect "$app/refused.out" "OPEN failed: status 17"
VQ_HS_USER=vq VQ_HS_PASSWORD=vqpass client LOGGER 5:2 OPENER "close" > "$app/opened.out" 2>&1 || true
cat "$app/opened.out"
expect "$app/opened.out" "CLOS: status 0"

table=TAGLOG
client LOGGER 5:2 PLANT "schm TAGLOG $table" "desc $table" "uniq $table" > "$app/create.out" 2>&1 || true
cat "$app/create.out"
expect "$app/create.out" "SCHM: status 0"
expect "$app/create.out" "DESC: status 1"
expect "$app/create.out" "UNIQ: status 1"

scenario_watch "$app/watcher.out" client WATCHER 5:3 PLANT
pids="$historian $watcher"

# 100 rows, the 50th a copy of the first, which the unique index refuses.
row() { printf "'TAG%03d' 202612140830%02d %d.5" "$1" $(($1 % 60)) "$1"; }
scenario_rows
big=
for i in $(seq 1 600); do big+="${big:+ | }'BIG$i' 20261215000000 $i"; done
client LOGGER 5:2 PLANT \
  "params text:17,text:15,float" \
  "prep 100 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" \
  "exec $rows" \
  "params text:17,text:15,float" \
  "prep 600 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" \
  "exec $big" \
  "params" \
  "dsql select TAGNAME, TAGVALUE from $table where TAGVALUE > ? order by TAGVALUE" \
  "params float" \
  "prep 10 select TAGNAME, TAGVALUE from $table where TAGVALUE > ? order by TAGVALUE" \
  "exec 98.9" "fetch 10" \
  "params" \
  "dsql select TAGNAME from $table where TAGNAME like 'BIG%'" \
  "prep 250 select TAGNAME from $table where TAGNAME like 'BIG%'" \
  "exec" "fetch 250" "fetch 250" "fetch 250" \
  "suid $table BATCH 1000 10" "nxid $table BATCH" "nxid $table BATCH" "rdid $table BATCH" > "$app/logger.out" 2>&1 || true
cat "$app/logger.out"
grep -q "^EXEC: status 19 HSDUPLICATE" "$app/logger.out" || fail "the duplicate row is not reported"
grep -q "^  row 49: status 19 HSDUPLICATE" "$app/logger.out" || fail "the failure record does not name row 49"
expect "$app/logger.out" "TAGNAME='TAG099'"
# The 600 rows in blocks of 250 across refills of the row buffer, each row once.
[ "$(grep -c "^  250 rows" "$app/logger.out")" = 2 ] || fail "not two blocks of 250 rows"
expect "$app/logger.out" "FTCH: status 8 HSENDOFFETCH"
expect "$app/logger.out" "  100 rows"
[ "$(grep -c "^  TAGNAME='BIG[0-9]*'$" "$app/logger.out")" = 600 ] || fail "not the 600 rows"
[ "$(grep "^  TAGNAME='BIG[0-9]*'$" "$app/logger.out" | sort -u | wc -l)" = 600 ] || fail "a row came twice"
expect "$app/logger.out" "value 1010"
expect "$app/logger.out" "value 1020"

wait "$watcher" || true
pids=$historian
cat "$app/watcher.out"
expect "$app/watcher.out" "PUSHED: statement"

# Statements that end in a "--" comment, a select and a delete: each prepares and runs.
client LOGGER 5:2 PLANT \
  "params float" "prep 10 select TAGNAME from $table where TAGVALUE > ? -- the top tag" "exec 98.9" "fetch 10" \
  "params text:17" "prep 1 delete from $table where TAGNAME = ? -- one of the blocks" "exec 'BIG600'" \
  "params" "prep 10 select count(*) from $table where TAGNAME = 'BIG600' -- gone" "exec" "fetch" \
  > "$app/comment.out" 2>&1 || true
cat "$app/comment.out"
[ "$(grep -c "^PREP: status 1 " "$app/comment.out")" = 3 ] || fail "a statement ending in a comment is refused at prepare"
[ "$(grep -c "^EXEC: status 1 " "$app/comment.out")" = 3 ] || fail "a statement ending in a comment did not run"
expect "$app/comment.out" "TAGNAME='TAG099'"
grep -qE "^  [^ ]*='?0'?$" "$app/comment.out" || fail "the delete ending in a comment left its row"

# Operator events through the historian's own session: the first creates OPLOG from OPEREVENT,
# both are inserted and read back.
client LOGGER 5:2 PLANT \
  "oper PLANT.OPLOG TIME=20261216090000 OPERNAME=anna EVNTYPE=3 EVNTMSG='valve V12 opened'" \
  "oper PLANT.OPLOG TIME=20261216091500 OPERNAME=ben EVNTYPE=4 EVNTMSG=" \
  "dsql select OPERNAME, EVNTYPE, EVNTMSG from OPLOG order by LOGTIME" \
  "prep 10 select OPERNAME, EVNTYPE, EVNTMSG from OPLOG order by LOGTIME" "exec" "fetch" > "$app/oper.out" 2>&1 || true
cat "$app/oper.out"
[ "$(grep -c "^OPER: status 0" "$app/oper.out")" = 2 ] || fail "the operator events were not both stored"
expect "$app/oper.out" "OPERNAME='anna' EVNTYPE='3' EVNTMSG='valve V12 opened'"
expect "$app/oper.out" "OPERNAME='ben' EVNTYPE='4' "

tds_app_stop
echo "tds_main_job: every step gave the expected reply"
