#!/usr/bin/env bash
# What a "register " client is pushed on PROGRAM: a "log " EXEC of 10 rows whose 5th repeats the
# key of the 1st with a value of its own stores 9 rows and refuses the 5th as a duplicate, while
# the watcher receives every row of the EXEC once, in the request's order, the refused one with the
# value it was sent with although the table keeps the first row's.
#
#   bash tests/programs/pushed_rows.sh BIN DIR PROGRAM
set -euo pipefail
bin=$1 app=$2 want_program=$3
fail() { echo "pushed_rows $want_program: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; program_log >&2; exit 1; }
expect() { grep -qiF -- "$2" "$1" || { cat "$1" >&2; fail "expected \"$2\" in $(basename "$1")"; }; }
source "$(dirname "$0")/program_app.sh"
source "$(dirname "$0")/../support/scenario_rows.sh"
program_app_start "$want_program"

# A table of this run's own: the servers are shared by the tests.
table=TP$$
client LOGGER 5:2 "schm TAGLOG $table" > "$app/create.out" 2>&1 || fail "no table: $(cat "$app/create.out")"
scenario_watch "$app/watcher.out" client WATCHER 5:3
program_pids="$program_pids $watcher"

row() { printf "'TAG%02d' 202612140830%02d000 %d.5" "$1" "$1" "$1"; }
rows=
for i in $(seq 1 10); do
  if [ "$i" = 5 ]; then r="'TAG01' 20261214083001000 55.5"; else r=$(row "$i"); fi
  rows+="${rows:+ | }$r"
done
client LOGGER 5:2 "params text:17,text:24,float" "prep 10 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" \
  "exec $rows" "params" "dsql select TAGNAME, TAGVALUE from $table where TAGNAME = 'TAG01'" \
  "prep 10 select TAGNAME, TAGVALUE from $table where TAGNAME = 'TAG01'" "exec" "fetch 10" > "$app/logger.out" 2>&1 || true
expect "$app/logger.out" "  row 4: status 19 HSDUPLICATE"
expect "$app/logger.out" "  9 of 10 rows stored"
[ "$(grep -ciE "^  tagname='TAG01'" "$app/logger.out")" = 1 ] || fail "the table does not hold TAG01 once: $(cat "$app/logger.out")"
grep -qiE "^  tagname='TAG01' tagvalue='1.5'$" "$app/logger.out" || fail "the table does not keep the first TAG01"

wait "$watcher" || fail "the watcher got no rows: $(cat "$app/watcher.out")"
expect "$app/watcher.out" "PUSHED: statement"
expect "$app/watcher.out" ", 10 rows"
# Every row once and in the request's order, the duplicate with its own value.
want=$(printf "TAG01 1.5\nTAG02 2.5\nTAG03 3.5\nTAG04 4.5\nTAG01 55.5\nTAG06 6.5\nTAG07 7.5\nTAG08 8.5\nTAG09 9.5\nTAG10 10.5")
got=$(sed -nE "s/^  tagname='([^']*)' logtime='[^']*' tagvalue='([^']*)'$/\1 \2/Ip" "$app/watcher.out")
[ "$got" = "$want" ] || fail "the watcher received
$got
and not
$want"
program_app_stop
echo "pushed_rows $want_program: the watcher received the 10 rows sent, in order, the refused duplicate among them"
