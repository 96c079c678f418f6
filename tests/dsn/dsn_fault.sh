#!/usr/bin/env bash
# DSN_ARCV through a restart of its PostgreSQL server: a server of the test's own, DSN_ARCV's
# instance 1 (its alias PLANT has no control tag, so a fatal alias is reconnected by the next
# request on it) and three clients logging rows, one or three per EXEC, each row with a key of its
# own. The server is stopped (fast shutdown) while they log and started again, twice. Then: the alias was
# marked fatal and reconnected (the reconnect lines in the log), every client got error replies
# while the server was down and stored replies again after it came back, and the table, read back
# with psql, holds every row whose reply said stored exactly once and no row that was never sent.
# Then the sequences of oci_fault's sessions with rows uncommitted across a server that stops at
# once, and an NXID failed amid another session's rows (tests/support/commit_lost.sh): every row
# whose COMM answered success is in the table once.
#
#   bash tests/dsn/dsn_fault.sh BIN DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$1 app=$2
source "$root/tests/support/fault_pg.sh"
fault_pg_start dsn_fault
source "$root/tests/dsn/dsn_app.sh"
# FAULT1 to FAULT3 log through restarts; FAULT4 and FAULT5 keep rows uncommitted.
dsn_app_start_pg dsn-fault FAULT 5 21
# dsn_app_start set a trap of its own; this one also stops the PostgreSQL server.
trap fault_pg_cleanup EXIT
sql() { psql -X -q -t -A -h "$db_pg_socket_dir" -U vq -d postgres -c "$1"; }
# No unique key: a row stored twice must show.
sql "CREATE TABLE faultlog (K INTEGER, V FLOAT, T CHAR(20))"
sql "CREATE TABLE lostlog (K INTEGER, V FLOAT, T CHAR(20))"

(cd "$app" && exec "$bin/DSN_ARCV" -L 2 -U 1) > "$app/historian.out" 2>&1 &
historian=$!
pids=$historian
for _ in $(seq 400); do [ "$("$bin/vq_kernelctl" read 1:41 | awk '{print $3}')" = 1 ] && break; sleep 0.05; done
[ "$("$bin/vq_kernelctl" read 1:41 | awk '{print $3}')" = 1 ] || fail "DSN_ARCV1 is not running"

fault_clients_start faultlog 5:41
# Two restarts: the second finds the alias already reconnected once.
fault_pg_restarts 2 30
fault_clients_stop
pids=$historian

for n in 1 2 3; do
  echo "client $n: $(grep -c '^stored' "$app/client$n.out") EXECs stored, $(grep -c '^failed' "$app/client$n.out") failed"
done
grep -h '^failed' "$app"/client*.out | sort -u -k4 | head -5
log=$(ls "$app"/hist/PLANT/test/log/*.log | head -1)
# The failed EXEC's log line names the lost connection's SQLSTATE (or the server's shutdown), which
# FatalErrorCodes lists; only a fatal alias is reconnected, once after each restart.
grep -A2 'EXEC failed:' "$log" | grep -Eq '08S01|57P01' || fail "no failed EXEC names the lost connection"
reconnects=$(grep -c "HISTORIAN: BEGIN: Reconnect alias PLANT" "$log" || true)
echo "dsn_fault: the alias was reconnected $reconnects times"
[ "$reconnects" -ge 2 ] || fail "the alias was not reconnected after each restart"
# Every acknowledged row stored once, and no row that was never sent.
source "$root/tests/support/fault_rows.sh"
sql "SELECT K FROM faultlog ORDER BY K" > "$app/table"
fault_rows_check "$app/table" dsn_fault

source "$root/tests/support/commit_lost.sh"
txn_client LOST1 FAULT4 5:24 5:41 PLANT
txn_client LOST2 FAULT5 5:25 5:41 PLANT
txn_prep LOST1 lostlog
# A fast shutdown, whose lost link psqlODBC names by its own states (an immediate one, which it
# names only by a general error: tests/dsn/dsn_lost_link.sh).
pg_down() { db_postgres_down || fail "the server did not stop"; }
commit_lost_sequences pg_down fault_pg_up
serial_failure_sequence SERIALS
reader_lost_sequence pg_down fault_pg_up lostlog
sql "SELECT K FROM lostlog ORDER BY K" > "$app/lost_table"
txn_close_all
txn_check "$app/lost_table" dsn_fault

echo "dsn_fault: stopping DSN_ARCV1"
"$bin/vq_kernelctl" stop DSN_ARCV1 > /dev/null
set +e
wait "$historian"
code=$?
set -e
pids=
[ "$code" = 0 ] || fail "DSN_ARCV1 exit code $code"
echo "dsn_fault: the alias went fatal and came back; every acknowledged row is stored once"
