#!/usr/bin/env bash
# Every sample application has the key-10 tick by which clients count their time-outs: under the
# kernel server of each one, a client whose OPEN is taken by nobody (a task registered as the
# historian that never answers, as a historian killed after it took the request) gives up after
# its --timeout of ticks with status 10 instead of waiting for ever. The four run side by side.
#
#   bash tests/demo/sample_tick.sh BIN DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 work=$2
fail() { echo "sample_tick: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
export VQ_OCI_CONNINFO="host=$work/no-server dbname=postgres" VQ_DSN_CONNECTION=DRIVER=none
# name, writer and its arguments after DIR and BIN, historian task, its request mailbox
cases=(
  "xbs|sample_app.sh|XBS_ARCV|5:1"
  "dsn|dsn_sample_app.sh|DSN_ARCV|5:40"
  "oci|oci_sample_app.sh VQTEST|OCI_ARCV|5:40"
  "tds|tds_sample_app.sh VQTDS|TDS_ARCV|5:40"
)

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# One case: the application, its kernel server, the silent stand-in for the historian, the client.
run_case() {
  local name=$1 writer=$2 task=$3 mailbox=$4
  local app=$work/$name words=($2)
  date +%s.%N; bash "scripts/${words[0]}" "$app" "$bin" "${words[@]:1}" > "$work/$name.write.out"; date +%s.%N
  export VQKERNEL_SEGMENT=/vq-tick-$name-$$
  "$bin/vq_kernel_server" --config "$app/kernel.json" > "$work/$name.server.out" 2>&1 &
  local server=$!
  for _ in $(seq 200); do grep -q ready "$work/$name.server.out" 2>/dev/null && break; sleep 0.05; done
  grep -q ready "$work/$name.server.out" || { echo "$name: the kernel server did not start"; return 1; }
  # The stand-in registers as the historian's task and reads commands from a pipe that stays quiet.
  mkfifo "$work/$name.quiet"
  "$bin/vq_client" --task "$task" --reply "$mailbox" --historian 5:2 < "$work/$name.quiet" \
    > "$work/$name.standin.out" 2>&1 &
  local standin=$!
  exec {quiet}> "$work/$name.quiet"
  for _ in $(seq 200); do "$bin/vq_kernelctl" tasks | grep -Eq "^[0-9]+ +$task +registered" && break; sleep 0.05; done
  local code=0; date +%s.%N
  # The bound is only there so that a missing tick fails the test rather than hanging it.
  timeout 60 "$bin/vq_client" --task LOGGER --reply 5:2 --historian "$mailbox" --alias PLANT --timeout 5 \
    > "$work/$name.client.out" 2>&1 || code=$?
  date +%s.%N; exec {quiet}>&-
  wait "$standin" || true
  kill "$server"
  wait "$server" || true
  [ "$code" != 124 ] || { echo "$name: the client waited past its time-out (no tick?)"; return 1; }
  grep -q "OPEN failed: status 10" "$work/$name.client.out" ||
    { cat "$work/$name.client.out"; echo "$name: the OPEN did not time out with status 10"; return 1; }
}

for c in "${cases[@]}"; do
  IFS='|' read -r name writer task mailbox <<< "$c"
  run_case "$name" "$writer" "$task" "$mailbox" > "$work/$name.out" 2>&1 &
  pids+=($!)
done
failed=
for i in "${!pids[@]}"; do
  IFS='|' read -r name _ <<< "${cases[$i]}"
  wait "${pids[$i]}" || { cat "$work/$name.out" >&2; failed+=" $name"; }
done
pids=()
[ -z "$failed" ] || fail "no time-out in the sample application of:$failed"
rm -rf "$work"
echo "sample_tick: every sample application's client times out in its key-10 ticks"
