#!/usr/bin/env bash
# TDS_ARCV through a dropped connection: the server closes the connection at the call of an EXEC;
# that EXEC fails with DB-Library's lost-connection code, which the sample application's vidud.ini
# lists as fatal, and the next request re-opens the alias (whose blank user takes the default login
# setting) and stores its row. Every row whose EXEC reply said stored is in the table exactly once.
# Then the sequences of oci_fault's sessions with rows uncommitted across a server that stops at
# once, and an NXID failed amid another session's rows (tests/support/commit_lost.sh), with the
# table read from the server's SQLite file: every row whose COMM answered success is there once.
# Last, on the alias PLANT, which has its control tag, a session opened anew on the fatal alias gets
# a connection of its own (tests/support/fatal_reopen.sh).
#
#   bash tests/tds/tds_fault.sh BIN DIR
set -euo pipefail
bin=$1 app=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
pids= server= segment=
cleanup() {
  for p in $pids $server; do kill "$p" 2>/dev/null || true; done
  tds_server_stop
  wait 2>/dev/null || true
  # A server that was killed (or died) leaves its segment of /dev/shm behind: it is ours to remove.
  [ -z "$segment" ] || rm -f "/dev/shm$segment"
}
fail() { echo "tds_fault: $*" >&2; cat "$app"/hist/PLANT/test/log/*.log >&2 2>/dev/null; exit 1; }
rm -rf "$app" "$app.db"
mkdir -p "$app.db"
export VQ_TDS_SERVER=$bin/vq_tds_server
source "$root/scripts/tds_server.sh"
trap cleanup EXIT
faults=$app.db/faults
: > "$faults"
tds_server_start "$app.db" --fault-file "$faults" || fail "vq_tds_server did not start"
bash "$root/scripts/tds_sample_app.sh" "$app" "$bin" VQTDS > /dev/null
python3 "$root/tests/support/add_clients.py" "$app/kernel.json" LOST 2 31
python3 "$root/tests/support/add_clients.py" "$app/kernel.json" LINK 2 35
export VQKERNEL_SEGMENT=/vq-tds-fault-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test
segment=$VQKERNEL_SEGMENT
"$bin/vq_kernel_server" --config "$app/kernel.json" > "$app/server.out" 2>&1 &
server=$!
for _ in $(seq 200); do grep -q ready "$app/server.out" 2>/dev/null && break; sleep 0.05; done
(cd "$app" && exec env VQ_RECONNECT_USER=vq VQ_RECONNECT_PASSWORD=vqpass "$bin/TDS_ARCV" -L 2) > "$app/historian.out" 2>&1 &
pids=$! historian=$!
for _ in $(seq 400); do [ "$("$bin/vq_kernelctl" read 1:40 | awk '{print $3}')" = 1 ] && break; sleep 0.05; done
[ "$("$bin/vq_kernelctl" read 1:40 | awk '{print $3}')" = 1 ] || fail "TDS_ARCV is not running"

row() { printf "'F%d' 2026121500000%d %d" "$1" "$1" "$1"; }
{
  echo "schm TAGLOG FAULTLOG"
  echo "params text:17,text:15,float"
  echo "prep 1 log into FAULTLOG (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)"
  echo "exec $(row 1)"
  # The client's open waits, then every line runs in turn: give them time to pass.
  sleep 6
  # The next request naming this environment's procedures loses its connection.
  echo 'drop match=hist$$$$ times=1' > "$faults"
  sleep 1
  echo "exec $(row 2)"
  sleep 2
  echo "exec $(row 3)"
  echo "params"
  echo "dsql select TAGNAME from FAULTLOG order by TAGNAME"
  echo "prep 10 select TAGNAME from FAULTLOG order by TAGNAME"
  echo "exec"
  echo "fetch 10"
  sleep 1
} | VQ_HS_USER=vq VQ_HS_PASSWORD=vqpass "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:40 --alias OPENER \
      --timeout 30 > "$app/logger.out" 2>&1 || true
cat "$app/logger.out"
log=$(ls "$app"/hist/PLANT/test/log/*.log | head -1)
[ "$(grep -c "^EXEC: status 1 " "$app/logger.out")" -ge 2 ] || fail "the rows before and after the drop were not stored"
grep -q "^EXEC: status 17" "$app/logger.out" || fail "the EXEC on the dropped connection did not fail"
grep -q "HISTORIAN: BEGIN: Reconnect alias OPENER" "$log" || fail "the alias was not reconnected"
# Each stored row once; the failed one only if its reply said so.
stored=$(grep -o "TAGNAME='F[0-9]'" "$app/logger.out" | sort)
[ "$stored" = "$(printf "TAGNAME='F1'\nTAGNAME='F3'")" ] || fail "the table holds: $stored"
echo "tds_fault: the dropped connection failed one EXEC and the alias came back"

: > "$faults"
source "$root/tests/support/commit_lost.sh"
# OPENER has no control tag, so a fatal alias is reconnected by the next request on it.
export VQ_HS_USER=vq VQ_HS_PASSWORD=vqpass
txn_client LOST1 LOST1 5:31 5:40 OPENER
txn_client LOST2 LOST2 5:32 5:40 OPENER
echo params > "${txn_fifo[LOST1]}"
txn_say LOST1 "prep 1 create table lostlog (K int, V float, T varchar(20))"
txn_say LOST1 exec
[ "$(txn_status)" -le 1 ] || fail "lostlog was not made: $txn_reply"
txn_prep LOST1 lostlog
tds_down() { tds_server_stop; }
tds_up() { tds_server_start "$app.db" --fault-file "$faults" --port "$VQTDS_PORT" || fail "vq_tds_server did not start again"; }
commit_lost_sequences tds_down tds_up
serial_failure_sequence SERIALS
reader_lost_sequence tds_down tds_up lostlog
# PLANT has its control tag: only the operator, or a session opened anew, brings it back.
source "$root/tests/support/fatal_reopen.sh"
txn_client LINK1 LINK1 5:35 5:40 PLANT
txn_client LINK2 LINK2 5:36 5:40 PLANT
fatal_reopen_sequence LINK1 LINK2 PLANT lostlog 1:31 tds_down tds_up
txn_close_all
python3 -c 'import sqlite3, sys
for (k,) in sqlite3.connect(sys.argv[1]).execute("SELECT K FROM lostlog ORDER BY K"): print(k)' \
  "$app.db/tds/vqdb.db" > "$app/lost_table"
txn_check "$app/lost_table" tds_fault
kill "$historian" 2>/dev/null || true
