#!/usr/bin/env bash
# XBS_ARCV, run as the sample application runs it, gets SIGTERM, then SIGINT, while a client sends
# a stream of 100-row "log " EXECs. Each signal must stop it as its stop flag does: exit code 0,
# "Historian stopped" in its log and in its message tag, its status tag 0, no table file left with
# its incomplete flag set, the database directory's lock file removed, and every acknowledged row
# there (crash_check on the files, then the client's journal read back through XBS_ARCV started
# again). Last its kernel server is killed under the stream, which XBS_ARCV must notice.
#
#   bash tests/crash/stop_signal.sh BIN DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 app=$2
bash scripts/sample_app.sh "$app" "$bin"
export VQKERNEL_SEGMENT=/vq-stop-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test
source scripts/app_run.sh
client_pid=
stop_cleanup() {
  [ -z "$client_pid" ] || kill -9 "$client_pid" 2>/dev/null || true
  app_cleanup
}
trap stop_cleanup EXIT
fail() { echo "stop_signal: $*" >&2; tail -n 20 "$app/historian.out" >&2; exit 1; }
log_dir=$app/hist/PLANT/test/log
app_start_server
app_start_historian
"$bin/crash_client" setup 1
for signal in TERM INT; do
  before=$(grep -c '^a' "$app/journal1" 2>/dev/null || true)
  "$bin/crash_client" run 1 "$RANDOM" "$app/journal1" log100 >> "$app/client.out" 2>&1 &
  client_pid=$!
  # Well into the stream: the journal holds acknowledged EXECs of this round.
  for _ in $(seq 200); do
    acknowledged=$(grep -c '^a' "$app/journal1" 2>/dev/null || true)
    [ "${acknowledged:-0}" -ge $((${before:-0} + 5)) ] && break
    sleep 0.02
  done
  [ -e "$app/db/plant/xbs_arcv.lck" ] || fail "SIG$signal: no lock file while XBS_ARCV runs"
  kill -"$signal" "$historian_pid"
  code=0
  wait "$historian_pid" || code=$?
  historian_pid=
  kill -9 "$client_pid" 2>/dev/null || true
  wait "$client_pid" 2>/dev/null || true
  client_pid=
  [ "$code" = 0 ] || fail "SIG$signal: exit code $code"
  [ "$("$bin/vq_kernelctl" read 1:20 | awk '{print $3}')" = 0 ] || fail "SIG$signal: the status tag is not 0"
  "$bin/vq_kernelctl" read 3:20 | grep -q "Historian stopped" || fail "SIG$signal: the message tag does not say stopped"
  [ "$(cat "$log_dir"/xb*.log | grep -c "Historian stopped")" = "$([ $signal = TERM ] && echo 1 || echo 2)" ] ||
    fail "SIG$signal: the log does not say stopped"
  for table in "$app"/db/plant/*.cdb; do
    flag=$(od -An -tu1 -j14 -N1 "$table" | tr -d ' ')
    [ "$flag" = 0 ] || fail "SIG$signal: $table left with its incomplete flag set"
  done
  [ ! -e "$app/db/plant/xbs_arcv.lck" ] || fail "SIG$signal: the lock file is left after a clean stop"
  "$bin/crash_check" "$app/db/plant" "C1=$app/journal1" || fail "SIG$signal: the files"
  app_start_historian
  "$bin/crash_client" verify 1 "$app/journal1" || fail "SIG$signal: the rows through XBS_ARCV"
done
# A kernel server that dies under a stream of requests: XBS_ARCV must notice it although the
# client keeps its mailbox busy, and end with its fatal message and exit code 1.
"$bin/crash_client" run 1 "$RANDOM" "$app/journal1" log100 >> "$app/client.out" 2>&1 &
client_pid=$!
sleep 0.5
kill -9 "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=
code=
for _ in $(seq 100); do
  kill -0 "$historian_pid" 2>/dev/null || { code=0; wait "$historian_pid" || code=$?; break; }
  sleep 0.1
done
kill -9 "$client_pid" 2>/dev/null || true
[ -n "$code" ] || fail "XBS_ARCV still runs 10 s after its kernel server died"
historian_pid=
[ "$code" = 1 ] || fail "exit code $code after the kernel server died"
grep -q "XBS_ARCV: .*kernel" "$app/historian.out" || fail "no word on stderr of the kernel gone"
echo "stop_signal: SIGTERM and SIGINT stopped XBS_ARCV cleanly, every acknowledged row kept; a dead kernel ended it"
