#!/usr/bin/env bash
# A "log " statement closed as idle and then fetched, against TDS_ARCV on a vq_tds_server of its
# own: a one-row EXEC stores its row, the minute tag passes the statement idle limit (-i 15) and
# TDS_ARCV closes the statement, a FTCH on it revives it and is refused (the statement has no
# result rows), and the row stays in the table once: the revival runs no row again.
#
#   bash tests/tds/tds_idle_revival.sh BIN DIR
set -euo pipefail
bin=$1 app=$2
fail() { echo "tds_idle_revival: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; cat "$app"/hist/PLANT/test/log/*.log >&2 2>/dev/null; exit 1; }
source "$(dirname "$0")/tds_app.sh"
tds_app_write
tds_app_options=(-L 2 -i 15)
tds_app_start tds-idle

client() { tds_app_client LOGGER 5:2 PLANT "$@"; }  # client COMMAND...
# Waits up to 30 s for a line matching the ERE in the file.
await() {
  local _
  for _ in $(seq 300); do grep -Eq -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  cat "$1" >&2 2>/dev/null || true
  fail "no line matching \"$2\" in $(basename "$1")"
}

# No unique index: a row run again would be stored twice.
client "prep create table IDLELOG (TAGNAME char(16) NULL, LOGTIME datetime NULL, TAGVALUE float NULL)" "exec" \
  > "$app/create.out" 2>&1 || true
grep -q "^EXEC: status 1 " "$app/create.out" || { cat "$app/create.out"; fail "the table was not created"; }

# One client session, its commands fed one at a time, so the idle close falls between its EXEC and
# its FTCH.
mkfifo "$app/commands"
"$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:40 --alias PLANT --timeout 30 \
  < "$app/commands" > "$app/session.out" 2>&1 &
session=$!
pids="$historian $session"
exec 3> "$app/commands"
printf '%s\n' "params text:17,text:15,float" \
  "prep 10 log into IDLELOG (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" \
  "exec 'IDLE1' 20261214083000 1.5" >&3
await "$app/session.out" "^EXEC: status"
grep -q "^EXEC: status 1 " "$app/session.out" || { cat "$app/session.out"; fail "the row was not stored"; }
# Minute ticks until TDS_ARCV says it closed the statement (15 of them, unless the kernel folds
# two writes into one change).
log=$(ls "$app"/hist/PLANT/test/log/*.log)
for minute in $(seq 101 400); do
  grep -q "LRUCL PREPSTMT" "$log" && break
  "$bin/vq_kernelctl" write 1:11 "$minute" > /dev/null
  sleep 0.02
done
grep -q "LRUCL PREPSTMT" "$log" || fail "the statement was not closed as idle"
echo "fetch" >&3
await "$app/session.out" "^FTCH"
exec 3>&-
wait "$session" || true
pids=$historian
cat "$app/session.out"
grep -q "^FTCH: status 17 " "$app/session.out" || fail "the FTCH of a statement without result rows was not refused"

client "dsql select TAGNAME from IDLELOG where TAGNAME = 'IDLE1'" \
  "prep 10 select TAGNAME from IDLELOG where TAGNAME = 'IDLE1'" "exec" "fetch" > "$app/rows.out" 2>&1 || true
cat "$app/rows.out"
[ "$(grep -c "^  TAGNAME='IDLE1'" "$app/rows.out")" = 1 ] || fail "the row is not in the table exactly once"

tds_app_stop
echo "tds_idle_revival: the idle-closed statement's FTCH ran no row again"
