#!/usr/bin/env bash
# What a "register " client is pushed on PROGRAM: a "log " EXEC of 10 rows whose 5th repeats the
# key of the 1st with a value of its own stores 9 rows and refuses the 5th as a duplicate, while
# the watcher receives every row of the EXEC once, in the request's order, the refused one with the
# value it was sent with although the table keeps the first row's. Then a row whose tag name is
# longer than its column, in a "log " EXEC of 3 rows on the enabled alias and again once its
# control tag disabled it: one rule for both, that row refused on its own (status 17) and never
# pushed, cut or whole, the rows beside it stored (enabled) or answered 14 (disabled) and pushed.
#
#   bash tests/programs/pushed_rows.sh BIN DIR PROGRAM
set -euo pipefail
bin=$1 app=$2 want_program=$3
fail() { echo "pushed_rows $want_program: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; program_log >&2; exit 1; }
expect() { grep -qiF -- "$2" "$1" || { cat "$1" >&2; fail "expected \"$2\" in $(basename "$1")"; }; }
# pushed_rows_are FILE ROWS: the rows a watcher printed to FILE, "TAG VALUE" a line (ROWS as printf
# takes them), are ROWS in that order.
pushed_rows_are() {
  local want got
  want=$(printf "$2")
  got=$(sed -nE "s/^  tagname='([^']*)' logtime='[^']*' tagvalue='([^']*)'$/\1 \2/Ip" "$app/$1")
  [ "$got" = "$want" ] || fail "the watcher received
$got
and not
$want"
}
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
pushed_rows_are watcher.out "TAG01 1.5\nTAG02 2.5\nTAG03 3.5\nTAG04 4.5\nTAG01 55.5\nTAG06 6.5\nTAG07 7.5\nTAG08 8.5\nTAG09 9.5\nTAG10 10.5"

# The logger's session stays open while the alias is disabled under it: its commands go through a
# pipe, each sent once the reply before it came.
mkfifo "$app/logger.in"
client LOGGER 5:2 < "$app/logger.in" > "$app/long.out" 2>&1 &
logger=$!
program_pids="$program_pids $logger"
exec 3> "$app/logger.in"
replies() { grep -c "^$1:" "$app/long.out" 2>/dev/null || true; }
await() {  # await WORD COUNT: until COUNT replies of WORD came
  local _
  for _ in $(seq 400); do [ "$(replies "$1")" -ge "$2" ] && return 0; sleep 0.05; done
  fail "no reply to $1 number $2: $(cat "$app/long.out")"
}
"$bin/vq_client" --task WATCHER --reply 5:3 --historian "$program_mailbox" --alias PLANT --timeout 30 \
  -c "dsql select TAGNAME, LOGTIME, TAGVALUE from $table" -c "prep register rows of $table TAGNAME, LOGTIME, TAGVALUE" \
  -c "wait 2" > "$app/watcher2.out" 2>&1 &
watcher=$!
program_pids="$program_pids $watcher"
for _ in $(seq 400); do grep -q "^PREP" "$app/watcher2.out" 2>/dev/null && break; sleep 0.05; done
expect "$app/watcher2.out" "statement kind 2"
long=$(printf 'L%.0s' $(seq 30))
echo "params text:17,text:24,float" >&3
echo "prep 10 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" >&3
await PREP 1
for state in enabled disabled; do
  if [ "$state" = disabled ]; then
    "$bin/vq_kernelctl" write 1:30 1 >/dev/null
    for _ in $(seq 400); do [ "$("$bin/vq_kernelctl" read 1:31 | awk '{print $3}')" = 0 ] && break; sleep 0.05; done
    k=3
  else
    k=2
  fi
  echo "wide exec 'TAG${k}1' 202612140830${k}1000 ${k}1.5 | '$long' 202612140830${k}2000 ${k}2.5 | 'TAG${k}3' 202612140830${k}3000 ${k}3.5" >&3
  await EXEC "$([ "$state" = enabled ] && echo 1 || echo 2)"
done
exec 3>&-
wait "$logger" || true
grep -q "^EXEC: status 14 " "$app/long.out" || fail "the second EXEC did not meet the disabled alias: $(cat "$app/long.out")"
# Per EXEC: its records and its last line.
want=$(printf '  row 1: status 17 HSDBERROR, error 0\n  2 of 3 rows stored\n  row 0: status 14 HSDISABLED, error 0\n  row 1: status 17 HSDBERROR, error 0\n  row 2: status 14 HSDISABLED, error 0\n  0 of 3 rows stored')
got=$(sed -n '/^EXEC:/,$p' "$app/long.out" | grep -E '^  (row|[0-9]+ of)')
[ "$got" = "$want" ] || fail "the long rows were answered
$got
and not
$want"
wait "$watcher" || fail "the watcher got no rows: $(cat "$app/watcher2.out")"
pushed_rows_are watcher2.out "TAG21 21.5\nTAG23 23.5\nTAG31 31.5\nTAG33 33.5"
[ "$(grep -c "^PUSHED: statement .*, 2 rows" "$app/watcher2.out")" = 2 ] || fail "not two pushes of 2 rows: $(cat "$app/watcher2.out")"
"$bin/vq_kernelctl" write 1:30 0 >/dev/null
program_app_stop
echo "pushed_rows $want_program: the watcher received the 10 rows sent, in order, the refused duplicate among them; a row too long for its column was refused and never pushed, on the enabled and the disabled alias alike"
