#!/usr/bin/env bash
# Requests that wait one behind the other in XBS_ARCV's mailbox share their writes, and nothing else
# changes: the plan of group_client runs once alone on table GA and once queued on GB by three
# clients while XBS_ARCV is stopped (SIGSTOP), each client queueing after the one before; then
# XBS_ARCV goes on (SIGCONT) and serves them one behind the other. Every queued reply must equal the
# alone one, come after its rows are in GB's data file, and GB's rows must stand in queue order.
# Then the same while another process holds GB's append lock for a second: the queued requests
# wait for it and are stored and answered as before.
#
#   bash tests/group/group.sh BIN DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 app=$2
bash scripts/sample_app.sh "$app" "$bin" "-i 30"
export VQKERNEL_SEGMENT=/vq-group-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test
source scripts/app_run.sh
client_pids=()
group_cleanup() {
  [ -z "$historian_pid" ] || kill -CONT "$historian_pid" 2>/dev/null || true
  for p in "${client_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  app_cleanup
}
trap group_cleanup EXIT
fail() { echo "group: $*" >&2; exit 1; }
wait_line() {  # FILE TEXT: until the file holds the line
  for _ in $(seq 1000); do grep -qx "$2" "$1" 2>/dev/null && return 0; sleep 0.02; done
  cat "$1" >&2
  fail "no \"$2\" in $1"
}
app_start_server
app_start_historian
"$bin/group_client" setup GA
"$bin/group_client" alone GA "$app/alone.txt"

round() {  # TABLE [LOCKER]
  local table=$1 data
  "$bin/group_client" setup "$table"
  data=$(find "$app/db/plant" -maxdepth 1 -iname "$table.cdb" | head -n 1)
  [ -n "$data" ] || fail "no data file of $table"
  rm -f "$app"/go* "$app"/queue*.out
  client_pids=()
  for n in 1 2 3; do
    "$bin/group_client" queue "$n" "$table" "$app/alone.txt" "$data" "$app/go$n" > "$app/queue$n.out" 2>&1 &
    client_pids+=($!)
    wait_line "$app/queue$n.out" prepared
  done
  kill -STOP "$historian_pid"
  local locker=
  if [ -n "${2:-}" ]; then
    "$bin/group_client" lock "$data" 1000 > "$app/lock.out" 2>&1 &
    locker=$!
    wait_line "$app/lock.out" locked
  fi
  for n in 1 2 3; do
    touch "$app/go$n"
    wait_line "$app/queue$n.out" queued
  done
  kill -CONT "$historian_pid"
  local bad=0
  for i in "${!client_pids[@]}"; do
    wait "${client_pids[$i]}" || bad=1
    cat "$app/queue$((i + 1)).out"
  done
  client_pids=()
  [ -z "$locker" ] || wait "$locker" || fail "the locker failed"
  [ "$bad" = 0 ] || fail "a queued client failed on $table"
  "$bin/group_client" order "$table" "$data" || fail "the rows of $table"
}
round GB
round GC locker
echo "group: queued requests answered as alone, each after its rows were stored, rows in queue order"
app_stop_historian
