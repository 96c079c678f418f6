#!/usr/bin/env bash
# A failure that repeats, in the daily log of a running PROGRAM: a client prepares a select of a
# table that does not exist four times, describes another, then prepares the select twice more.
# Without request lines the failure is written once and the count of its repeats stands right under
# it, before the next failure; the later two are no repeat of the describe's failure above them, so
# the first of them is written again and the count of the second stands under it; with
# the request lines of -L 1 each failure is written in full under its own request line, and no count
# stands under a request line it does not count. Each failure line names the client task.
#
#   bash tests/programs/log_repeats.sh BIN DIR PROGRAM
set -euo pipefail
bin=$1 app=$2 want_program=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$app"
fail() {
  echo "log_repeats $want_program: $*" >&2
  [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2
  program_log | tail -40 >&2
  exit 1
}
source "$root/tests/programs/program_app.sh"
# run_requests OPTION...: PROGRAM with these options, the client's requests, PROGRAM stopped; the
# lines that PROGRAM logged in between, without their time stamps, in $app/run.log.
started=
run_requests() {
  program_args=("$@")
  local before
  before=$(program_log | wc -l)
  if [ -z "$started" ]; then program_app_start "$want_program"; started=1; else program_app_rerun; fi
  local prep="prep 1 select * from NOSUCH$$"
  client LOGGER 5:2 "$prep" "$prep" "$prep" "$prep" "desc NOSUCH$$" "$prep" "$prep" > "$app/client.out" 2>&1 || true
  program_app_stop
  program_log | tail -n +$((before + 1)) | sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2} (: )?//' > "$app/run.log"
}

run_requests -I 15
expected="(LOGGER) DSQL failed:
  select * from NOSUCH$$ (error -1207)
  Table does not exist.
(3 more of the line above, not written)
(LOGGER) DESC failed:
  NOSUCH$$ (error -1207)
  Table does not exist.
(LOGGER) DSQL failed:
  select * from NOSUCH$$ (error -1207)
  Table does not exist.
(1 more of the line above, not written)
Historian stopped"
got=$(sed -n '/^Historian starting$/,$p' "$app/run.log" | tail -n +2)
[ "$got" = "$expected" ] || fail "without request lines, the log reads:
$got
expected:
$expected"

run_requests -L 1
failures=$(grep -c '^(LOGGER) DSQL failed:$' "$app/run.log" || true)
[ "$failures" = 6 ] || fail "with request lines, the failure is written $failures times, not under each of its 6 requests: $(cat "$app/run.log")"
awk '/^\(LOGGER\) DSQL failed:$/ && prev !~ /^PREP\(/ { bad = 1 } { prev = $0 } END { exit bad }' "$app/run.log" \
  || fail "a failure is not under its request line: $(cat "$app/run.log")"
! grep -q 'not written)$' "$app/run.log" || fail "a count stands among the request lines: $(cat "$app/run.log")"
echo "log_repeats $want_program: counted under the failure without request lines, each written under its request with them"
