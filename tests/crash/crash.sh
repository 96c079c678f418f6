#!/usr/bin/env bash
# XBS_ARCV, run as the sample application runs it (without -M), is killed with SIGKILL at a random
# moment while several clients log rows, create and drop an index, delete, purge and pack (their
# requests, waiting one behind the other, share the change sets of a group); the clients are
# killed with it. After a kill crash_check reads the database directory (the library,
# python3-dbfread, index_dump), then XBS_ARCV starts again, registering in place of the killed task,
# and every client's table is read through it; both check the rows against the clients' journals.
#
#   bash tests/crash/crash.sh BIN DIR     VQ_CRASH_KILLS kills (default 6; 200 for the long version),
#                                         VQ_CRASH_SEED the seed of a run to replay, VQ_CRASH_KINDS
#                                         what the clients do (see crash_client.cc), VQ_CRASH_CLIENTS
#                                         how many clients (default 5, at most 8)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 app=$2 kills=${VQ_CRASH_KILLS:-6} seed=${VQ_CRASH_SEED:-$(( $(date +%s%N) % 1000000007 ))}
kinds=${VQ_CRASH_KINDS:-log1,log100,index,delete,purge,pack}
echo "crash: seed $seed, $kills kills, clients doing $kinds (replay with VQ_CRASH_SEED=$seed)"
RANDOM=$seed
bash scripts/sample_app.sh "$app" "$bin"
export VQKERNEL_SEGMENT=/vq-crash-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test
source scripts/app_run.sh
client_pids=()
declare -A met
crash_cleanup() {
  for p in "${client_pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  app_cleanup
}
trap crash_cleanup EXIT
fail() { echo "crash: $* (seed $seed)" >&2; exit 1; }
clients=$(seq -s " " "${VQ_CRASH_CLIENTS:-5}")
tables=()
for n in $clients; do tables+=("C$n=$app/journal$n"); done
check_files() { "$bin/crash_check" "$app/db/plant" "${tables[@]}" || fail "$1"; }
verify() {
  for n in $clients; do "$bin/crash_client" verify "$n" "$app/journal$n" || fail "$1"; done
}
app_start_server
app_start_historian
for n in $clients; do "$bin/crash_client" setup "$n"; done
for round in $(seq "$kills"); do
  client_pids=()
  for n in $clients; do
    "$bin/crash_client" run "$n" "$seed$round$n" "$app/journal$n" "$kinds" >> "$app/client$n.out" 2>&1 &
    client_pids+=($!)
  done
  # From the clients' start-up into their work: 0.1 to 1.5 seconds.
  ms=$(( RANDOM % 1400 + 100 ))
  sleep "$(( ms / 1000 )).$(printf %03d $(( ms % 1000 )))"
  kill -9 "$historian_pid" 2>/dev/null || { tail -n 40 "$app/historian.out"; fail "XBS_ARCV ended before kill $round"; }
  for p in "${client_pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait "$historian_pid" 2>/dev/null || true
  historian_pid=
  for i in "${!client_pids[@]}"; do
    code=0
    wait "${client_pids[$i]}" 2>/dev/null || code=$?
    [ "$code" = 137 ] || { cat "$app/client$((i + 1)).out"; fail "client $((i + 1)) ended with $code before the kill"; }
  done
  client_pids=()
  # What each client had under way, by the last line of its journal.
  under_way=
  for n in $clients; do
    case "$(tail -n 1 "$app/journal$n" 2>/dev/null | cut -c1)" in
      s) what=log ;; d) what=delete ;; q) what=purge ;; i) what=index ;; p) what=pack ;; *) what=none ;;
    esac
    under_way+=" C$n:$what"
    met[$what]=$(( ${met[$what]:-0} + 1 ))
  done
  echo "crash: kill $round, under way:$under_way"
  # After every third kill XBS_ARCV and the clients start again at once: XBS_ARCV's own recovery
  # opens the tables, the next kill may come while it does, and the next round checks them.
  if (( round % 3 == 0 && round < kills )); then
    "$bin/vq_kernelctl" write 1:20 0 >/dev/null
    app_start_historian
    continue
  fi
  check_files "the files after kill $round"
  # The killed historian's status tag still says running.
  "$bin/vq_kernelctl" write 1:20 0 >/dev/null
  app_start_historian
  verify "the tables through XBS_ARCV after kill $round"
done
app_stop_historian
check_files "the files after the last stop"
echo "crash: $kills kills, every acknowledged row there once, every tag in agreement with the rows"
summary=
for what in "${!met[@]}"; do summary+=" $what ${met[$what]}"; done
echo "crash: requests under way at the kills (per client):$summary"
