#!/usr/bin/env bash
# TDS_ARCV through a dropped connection: the server closes the connection at the call of an EXEC;
# that EXEC fails with DB-Library's lost-connection code, which the sample application's vidud.ini
# lists as fatal, and the next request re-opens the alias (whose blank user takes the default login
# setting) and stores its row. Every row whose EXEC reply said stored is in the table exactly once.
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
export VQKERNEL_SEGMENT=/vq-tds-fault-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test
segment=$VQKERNEL_SEGMENT
"$bin/vq_kernel_server" --config "$app/kernel.json" > "$app/server.out" 2>&1 &
server=$!
for _ in $(seq 200); do grep -q ready "$app/server.out" 2>/dev/null && break; sleep 0.05; done
(cd "$app" && exec env VQ_RECONNECT_USER=vq VQ_RECONNECT_PASSWORD=vqpass "$bin/TDS_ARCV" -L 2) > "$app/historian.out" 2>&1 &
pids=$!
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
kill "$pids" 2>/dev/null || true
echo "tds_fault: the dropped connection failed one EXEC and the alias came back"
