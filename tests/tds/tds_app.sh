# Sourced by the TDS_ARCV scenarios: tds_app_write writes the sample application into $app with a
# vq_tds_server of its own (left running, killed on exit) and exports FREETDSCONF; tds_app_start
# NAME starts the kernel server on it (its pid in $server; tds_app_kernel NAME starts it alone) and
# TDS_ARCV (its pid in $historian and $pids, its output in historian.out), and waits until
# TDS_ARCV's status tag 1:40 says it runs; every pid listed in $pids and the server are killed on
# exit; TDS_ARCV gets the options listed in the array tds_app_options. tds_app_stop stops TDS_ARCV through its stop flag and fails unless it
# exits with 0. Needs $bin, $app and a fail function.
pids= server= historian= segment=
tds_app_options=()
tds_app_cleanup() {
  for p in $pids $server; do kill "$p" 2>/dev/null || true; done
  [ -f "$app/tds/server.pid" ] && kill "$(cat "$app/tds/server.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  # A server that was killed (or died) leaves its segment of /dev/shm behind: it is ours to remove.
  [ -z "$segment" ] || rm -f "/dev/shm$segment"
}
tds_app_write() {
  trap tds_app_cleanup EXIT
  bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/tds_sample_app.sh" "$app" "$bin" > "$app.start.out"
  export FREETDSCONF=$app/tds/freetds.conf
}
tds_app_status() { "$bin/vq_kernelctl" read 1:40 | awk '{print $3}'; }
# tds_app_kernel NAME: the kernel server alone, with the application's environment exported.
tds_app_kernel() {
  export VQKERNEL_SEGMENT=/vq-$1-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test
  segment=$VQKERNEL_SEGMENT
  "$bin/vq_kernel_server" --config "$app/kernel.json" > "$app/server.out" 2>&1 &
  server=$!
  local _
  for _ in $(seq 200); do grep -q ready "$app/server.out" 2>/dev/null && break; sleep 0.05; done
  grep -q ready "$app/server.out" || fail "the kernel server did not start"
}
tds_app_start() {
  tds_app_kernel "$1"
  (cd "$app" && exec "$bin/TDS_ARCV" "${tds_app_options[@]}") > "$app/historian.out" 2>&1 &
  historian=$!
  pids=$historian
  for _ in $(seq 400); do [ "$(tds_app_status)" = 1 ] && break; sleep 0.05; done
  [ "$(tds_app_status)" = 1 ] || fail "TDS_ARCV is not running"
}
# tds_app_client TASK REPLY-MAILBOX ALIAS COMMAND...: one vq_client session on TDS_ARCV's mailbox,
# each COMMAND one request.
tds_app_client() {
  local task=$1 reply=$2 alias=$3
  shift 3
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task "$task" --reply "$reply" --historian 5:40 --alias "$alias" --timeout 30 "${args[@]}"
}
tds_app_stop() {
  "$bin/vq_kernelctl" stop TDS_ARCV
  local code=0
  wait "$historian" || code=$?
  pids=
  [ "$code" = 0 ] || fail "TDS_ARCV exit code $code"
}
