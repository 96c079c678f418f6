#!/usr/bin/env bash
# What one program keeps of a time: a 17-digit time with milliseconds logged through PROGRAM reads
# back as its product's date type keeps it (XBS_ARCV's DATE field and DSN_ARCV on PostgreSQL keep
# the milliseconds, OCI_ARCV's Oracle DATE whole seconds, TDS_ARCV's datetime steps of 1/300 s cut
# to the step at or below), and the log of a program whose product keeps less says so once, at
# the first of the alias's sessions, and says nothing of it otherwise.
#
#   bash tests/programs/times_kept.sh BIN DIR PROGRAM
set -euo pipefail
bin=$1 app=$2 want_program=$3
fail() { echo "times_kept $want_program: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; program_log >&2; exit 1; }
expect() { grep -qiF -- "$2" "$1" || { cat "$1" >&2; fail "expected \"$2\" in $(basename "$1")"; }; }
source "$(dirname "$0")/program_app.sh"
case $want_program in
  XBS_ARCV | DSN_ARCV) kept=20261214083000125 notice= ;;
  OCI_ARCV) kept=20261214083000000 notice="Database alias PLANT: an Oracle DATE keeps whole seconds" ;;
  TDS_ARCV) kept=20261214083000123 notice="Database alias PLANT: a Sybase datetime keeps steps of 1/300 s" ;;
  *) fail "no such program" ;;
esac
program_app_start "$want_program"

# A table of this run's own: the servers are shared by the tests.
table=TK$$
client LOGGER 5:2 "schm TAGLOG $table" "params text:17,text:24,float" \
  "prep 1 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" "exec 'TIC101' '20261214083000125' 1.5" \
  > "$app/log.out" 2>&1 || fail "the row was not logged: $(cat "$app/log.out")"
# A second session of the alias: the notice is not given again.
client LOGGER 5:2 "dsql select TAGNAME, LOGTIME from $table" "prep 1 select TAGNAME, LOGTIME from $table" "exec" \
  "fetch 1" > "$app/read.out" 2>&1 || fail "the row did not read back: $(cat "$app/read.out")"
expect "$app/read.out" "LOGTIME='$kept'"
program_app_stop

lines=$(program_log | grep -c "Database alias PLANT: .* keeps" || true)
if [ -n "$notice" ]; then
  program_log > "$app/log.txt"
  expect "$app/log.txt" "$notice"
  [ "$lines" = 1 ] || fail "the log says what a time keeps $lines times, not once"
else
  [ "$lines" = 0 ] || fail "the log says what a time keeps, of a product that keeps its milliseconds"
fi
echo "times_kept $want_program: 20261214083000125 reads back as $kept${notice:+, and the log says so once}"
