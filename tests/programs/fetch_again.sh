#!/usr/bin/env bash
# A parameterised SELECT whose cursor PROGRAM closed between its EXEC and its FTCH is executed
# again by the FTCH with that EXEC's value, whatever closed it: the statement idle limit (-i 15),
# the session idle limit (-I 30, which releases the connection too) or a disable and enable of the
# alias. Every FTCH answers the rows above its own EXEC's value and no other; one before the first
# EXEC answers what its program answers for no result. A SELECT whose last
# EXEC sent no row has no value to run with: its FTCH after the close answers 14 (closed while
# idle), and the next EXEC with a value serves again.
#
#   bash tests/programs/fetch_again.sh BIN DIR PROGRAM
set -euo pipefail
bin=$1 app=$2 want_program=$3
rm -rf "$app"
fail() { echo "fetch_again $want_program: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; program_log | tail -40 >&2; exit 1; }
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/programs/program_app.sh"
source "$root/tests/support/commit_lost.sh"
fetch_again_cleanup() {
  for p in ${pids:-}; do kill "$p" 2>/dev/null || true; done
  program_app_cleanup
}
program_args=(-L 1 -i 15 -I 30)
program_app_start "$want_program"
trap fetch_again_cleanup EXIT

table=FA$$
program_tag_rows "$table"

txn_client SELECT WATCHER 5:3 "$program_mailbox" PLANT
echo "params float" > "${txn_fifo[SELECT]}"
txn_say SELECT "prep 10 select TAGNAME from $table where TAGVALUE > ?"
[ "$(txn_status)" = 1 ] || fail "the prepare failed: $txn_reply"

# Minute ticks until the log has one more line with the words than before.
log_count() { cat "$app"/hist/PLANT/test/log/*.log 2>/dev/null | grep -c "$1" || true; }
tick_until() {
  local before minute
  before=$(log_count "$1")
  for minute in $(seq 1 400); do
    [ "$(log_count "$1")" -gt "$before" ] && return 0
    "$bin/vq_kernelctl" write 1:11 "$((minute + ${2:-0}))" > /dev/null
    sleep 0.02
  done
  fail "no new \"$1\" line in the log"
}
# The tag names of the last FTCH's rows, sorted, on one line.
fetched() { sed -nE "s/^  tagname='([^']*)'.*/\1/Ip" <<< "$txn_lines" | sort | tr '\n' ' '; }
# fetch_after CLOSE VALUE WANT: EXEC with VALUE, CLOSE, then FTCH answers the rows WANT.
fetch_after() {
  txn_say SELECT "exec $2"
  [ "$(txn_status)" = 1 ] || fail "the EXEC with $2 failed: $txn_reply"
  case $1 in
    statement-idle) tick_until "LRUCL PREPSTMT" 1000 ;;
    session-idle) tick_until "LRUCL OPEN" 2000 ;;
    disable)
      program_alias_toggle 1 0 400
      program_alias_toggle 0 10 400 ;;
  esac
  txn_say SELECT "fetch 10"
  [ "$(txn_status)" = 8 ] || fail "$1: the FTCH after the EXEC with $2 answered $txn_reply"
  [ "$(fetched)" = "$3" ] || fail "$1: the FTCH after the EXEC with $2 answered rows '$(fetched)', not '$3'"
  echo "fetch_again $want_program: closed by $1, the FTCH ran the EXEC's $2 again: $3"
}
# A FTCH before the SELECT's first EXEC has no result to read: each program's answer, and the
# failure in the log, naming the client, on all but DSN_ARCV, which answers the end of a result.
before=$(log_count "(WATCHER) FTCH failed:")
txn_say SELECT "fetch 10"
case $want_program in
  XBS_ARCV) want="17 -1224 Must execute SELECT statement before a fetch." ;;
  DSN_ARCV) want="8 100 (SQLFetch) No more rows" ;;
  OCI_ARCV) want="17 1002 (ofen) ORA-01002: fetch out of sequence" ;;
  TDS_ARCV) want="17 -470 Sybase: this statement has no result to fetch; execute it first" ;;
esac
read -r want_status want_error want_text <<< "$want"
[ "$(txn_status)" = "$want_status" ] && grep -qF "FTCH($want_status,$want_error) $want_text" <<< "$txn_reply" \
  || fail "the FTCH before any EXEC answered $txn_reply, not $want"
[ -z "$(fetched)" ] || fail "the FTCH before any EXEC answered rows: $(fetched)"
logged=$(($(log_count "(WATCHER) FTCH failed:") - before))
[ "$logged" = "$([ "$want_status" = 8 ] && echo 0 || echo 1)" ] || fail "the FTCH before any EXEC logged $logged failures"
fetch_after statement-idle 3 "TAG3 TAG4 TAG5 "
fetch_after session-idle 4 "TAG4 TAG5 "
fetch_after disable 2 "TAG2 TAG3 TAG4 TAG5 "

# An EXEC of no row, closed: nothing to run again with.
txn_say SELECT "exec"
tick_until "LRUCL PREPSTMT" 3000
txn_say SELECT "fetch 10"
[ "$(txn_status)" = 14 ] || fail "the FTCH after an EXEC of no row answered $txn_reply"
grep -q "closed while idle" <<< "$txn_reply" || fail "the FTCH's 14 does not say the statement was closed: $txn_reply"
[ -z "$(fetched)" ] || fail "the FTCH after an EXEC of no row answered rows: $(fetched)"
txn_say SELECT "exec 5"
txn_say SELECT "fetch 10"
[ "$(fetched)" = "TAG5 " ] || fail "the EXEC after the refused FTCH did not serve again: $(fetched)"
txn_close_all
program_app_stop
echo "fetch_again $want_program: every FTCH after a close ran its EXEC's value again; one without a value answered 14"
