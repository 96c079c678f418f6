#!/usr/bin/env bash
# Eight client processes send mixed requests to XBS_ARCV under the kernel server in two rounds; every
# request must get its own reply and every acknowledged row must be stored once (load_client checks
# both), and the historian's resident memory after the second round must stay within a quarter (plus
# 4 MiB) of what it was after the first.
#
#   bash tests/load/load.sh BIN DIR      VQ_LOAD_REQUESTS per client and round (default 400;
#                                        10000 for the long version)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 app=$2 requests=${VQ_LOAD_REQUESTS:-400}
bash scripts/sample_app.sh "$app" "$bin" "-i 30"
export VQKERNEL_SEGMENT=/vq-load-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test
source scripts/app_run.sh
trap app_cleanup EXIT
fail() { echo "load: $*" >&2; exit 1; }
app_start_server
# Under the address sanitizer its quarantine of freed blocks (256 MiB unless told) fills during the
# run and would hide what the historian itself holds: keep it small.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8" app_start_historian
resident_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$historian_pid/status"; }
round() {
  local pids=() bad=0
  for i in 1 2 3 4 5 6 7 8; do
    "$bin/load_client" "$i" "$requests" $1 > "$app/client$i.out" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { bad=1; cat "$app/client$((i + 1)).out"; }
  done
  cat "$app"/client*.out
  [ "$bad" = 0 ] || fail "a client failed"
}
round --create
first=$(resident_kb)
round ""
second=$(resident_kb)
echo "XBS_ARCV resident memory: $first kB after the first round, $second kB after the second"
[ "$second" -le $((first + first / 4 + 4096)) ] || fail "memory grew from $first kB to $second kB"
app_stop_historian
echo "load: every request answered once, every acknowledged row stored once"
