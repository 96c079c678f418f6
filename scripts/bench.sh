#!/usr/bin/env bash
# Builds the benchmarks optimised, starts a private PostgreSQL server (fsync and synchronous_commit
# off, Unix socket only) and prints the historian's table beside its peers.
# The historian runs as in the demo: the kernel server with the sample application, XBS_ARCV under
# it with its log on (level 0), and the benchmark as the client task BENCH.
#   bash scripts/bench.sh [dsn] [ROWS] [MEMORY-ROWS] [historian_bench options: --runs N, --only PEER,
#                                                     --one-client]
# With "dsn" the historian is DSN_ARCV on its sample application, its alias on the same PostgreSQL
# server through psqlODBC, beside that driver called directly and libpq.
# A profile of XBS_ARCV during one phase of the benchmark (a phase's name holds the text, see
# bench/bench_measure.h: "historian log 1", "historian log 100", "historian round trip",
# "historian range", "historian many log 1 x32", "historian many range"), written by perf record
# (linux-perf) to FILE:
#   VQBENCH_PERF_PHASE="historian log 1" VQBENCH_PERF_OUT=FILE bash scripts/bench.sh 100000 0 --only historian
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
dsn=
if [ "${1:-}" = dsn ]; then dsn=1; shift; fi
rows=${1:-100000}
memory_rows=${2:-1000000}
shift $(($# < 2 ? $# : 2))
build=${VQBENCH_BUILD:-build/bench}  # VQBENCH_BUILD=build/prof VQBENCH_CMAKE="-DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer" for profiles
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${VQBENCH_CMAKE:-} >/dev/null
cmake --build "$build" --target historian_bench ${dsn:+DSN_ARCV} XBS_ARCV vq_kernel_server vq_kernelctl vq_ctbuild
scratch=$(mktemp -d /tmp/vqbench.XXXXXX)
source scripts/db_servers.sh
db_start_postgres "$scratch" -c fsync=off -c synchronous_commit=off -c full_page_writes=off
bin=$PWD/$build/bin
app=$scratch/app
peers=()
if [ -n "$dsn" ]; then
  db_odbc_exports
  [ -n "${VQ_ODBC_PG:-}" ] || { echo "bench: no psqlODBC driver installed" >&2; exit 1; }
  bash scripts/dsn_sample_app.sh "$app" "$bin" "$VQ_ODBC_PG" "-i 30"
  historian_program=DSN_ARCV historian_status_tag=1:40
  peers=(--dsn --odbc "$VQ_ODBC_PG")
else
  bash scripts/sample_app.sh "$app" "$bin" "-i 30"
  # The clients of the many-client lines: MANY1 to MANY32 with the reply mailboxes 5:101 to 5:132.
  python3 tests/support/add_clients.py "$app/kernel.json" MANY 32 101
fi
export VQKERNEL_SEGMENT=/vq-bench-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=bench
source scripts/app_run.sh
perf_pid=
stop_all() {
  [ -z "$perf_pid" ] || { kill -INT "$perf_pid"; wait "$perf_pid" || true; }
  app_stop_historian || true
  app_cleanup
  db_stop_servers
  rm -rf "$scratch"
}
trap stop_all EXIT
app_start_server
app_start_historian
if [ -n "${VQBENCH_PERF_PHASE:-}" ]; then
  mkfifo "$scratch/perf.ctl"
  export VQBENCH_PERF_CTL=$scratch/perf.ctl VQBENCH_PERF_PHASE
  # VQBENCH_PERF="stat -e raw_syscalls:sys_enter" counts system calls instead.
  perf ${VQBENCH_PERF:-record -q -e cpu-clock -g} -p "$historian_pid" --control "fifo:$VQBENCH_PERF_CTL" -D -1 \
    -o "${VQBENCH_PERF_OUT:-perf.data}" &
  perf_pid=$!
fi
"$bin/historian_bench" --rows "$rows" --dir "$scratch" --pg "host=$db_pg_socket_dir user=vq dbname=postgres" \
  --historian "$historian_pid" --memory-rows "$memory_rows" "${peers[@]}" "$@"
