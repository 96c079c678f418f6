#!/usr/bin/env bash
# A reader's half-read result outlives another client's requests on the same alias. Session A of
# the client LOGGER reads a select of 20 rows two at a time; between its fetches, session B of the
# client WATCHER on the same alias (the same data-source connection) sends statements that the data
# source refuses (a create of a table that exists, a duplicate key in a 1-row EXEC, a duplicate in
# row 2 of a 2-row EXEC, a syntax error, a missing table, a missing column) and serial-number
# requests, which run in transactions of their own (one set up, one read, one never set up). B
# hears its own answer each time; the alias stays active, and A's next fetch gives its next two
# rows, then the rest and the end of data: no row A is owed is answered as the end.
#
#   bash tests/programs/reader_kept.sh BIN DIR PROGRAM [SOURCE]
#
# SOURCE picks DSN_ARCV's data source: PG (the default), MARIADB or SQLITE.
set -euo pipefail
bin=$1 app=$2 want_program=$3 source=${4:-PG}
root=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$app"
fail() {
  echo "reader_kept $want_program $source: $*" >&2
  program_app_report
  exit 1
}
source "$root/tests/programs/program_app.sh"
source "$root/tests/support/commit_lost.sh"
case $source in
  PG | MARIADB | SQLITE) program_dsn_source=$source ;;
  *) fail "no data source $source" ;;
esac
# The drivers' leaks the suppressions name are told by their stacks, whole only when the unwinder
# leaves no frame of the drivers out.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}:fast_unwind_on_malloc=0"
program_app_start "$want_program"

# A table of this run's own (the servers are shared by the tests), with a unique key.
table=RK$$
txn_client A LOGGER 5:2 "$program_mailbox" PLANT
txn_client B WATCHER 5:3 "$program_mailbox" PLANT
txn_tag_table A "$table" 20 unique
echo params > "${txn_fifo[A]}"
txn_say A "prep 2 select TAG from $table order by NUM"
[ "$(txn_status)" = 1 ] || fail "A's select was not prepared: $txn_reply"
txn_say A exec
fetch_gives A 'T0\nT1'

# B's requests between A's fetches: what they are, then the requests, each after a ';'. The last
# of them fails, or, where what begins with '+', passes (a serial number runs in a transaction of
# its own, which must not end A's result either).
requests=(
  "table that exists;params;prep 1 create table $table (TAG CHAR(8), NUM INTEGER);exec"
  "duplicate key;params text:9,long;prep 1 insert into $table (TAG, NUM) values (?, ?);exec 'D0' 0"
  "duplicate in row 2;params text:9,long;prep 2 insert into $table (TAG, NUM) values (?, ?);exec 'D1' -1 | 'D2' 1"
  "syntax error;params;prep 1 insert into $table values (;exec"
  "missing table;params;prep 1 insert into NO$table (TAG) values ('X');exec"
  "missing column;params;prep 1 update $table set NOPE = 1;exec"
  "+serial number set up;suid S$table KNOWN 1 1"
  "+next serial number;nxid S$table KNOWN"
  "serial number never set up;nxid S$table NEVER_SET"
)
next=2
for request in "${requests[@]}"; do
  IFS=';' read -r -a steps <<< "$request"
  what=${steps[0]#+}
  for step in "${steps[@]:1}"; do
    case $step in
      params*) echo "$step" > "${txn_fifo[B]}" ;;
      *)
        txn_say B "$step"
        # A refusal at the prepare is B's error as well as one at the execution.
        [ "$(txn_status)" -le 1 ] || break ;;
    esac
  done
  failed=
  { [ "$(txn_status)" -gt 1 ] || grep -q '^  row ' <<< "$txn_lines"; } && failed=1
  if [ "${steps[0]:0:1}" = + ]; then
    [ -z "$failed" ] || fail "$what: B's request failed: $txn_reply"
  else
    [ -n "$failed" ] || fail "$what: B's request did not fail: $txn_reply"
  fi
  [ "$(tag 1:31)" = 10 ] || fail "$what: B's request moved the alias to $(tag 1:31)"
  fetch_gives A "T$next\nT$((next + 1))"
  echo "reader_kept $want_program $source: A read on after B's $what"
  next=$((next + 2))
done
for next in $(seq "$next" 2 19); do fetch_gives A "T$next\nT$((next + 1))"; done
fetch_gives A '' 8
txn_close_all
program_app_stop
echo "reader_kept $want_program $source: A read all 20 rows beside ${#requests[@]} requests of another client"
