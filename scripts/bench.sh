#!/usr/bin/env bash
# Builds the benchmarks optimised, starts a private PostgreSQL server (fsync and synchronous_commit
# off, Unix socket only) and prints the historian's table beside its peers.
# The historian runs as in the demo: the kernel server with the sample application, XBS_ARCV under
# it with its log on (level 0), and the benchmark as the client task BENCH.
#   bash scripts/bench.sh [ROWS] [MEMORY-ROWS] [historian_bench options: --runs N, --only PEER]
# A profile of XBS_ARCV during one phase of the benchmark (a phase's name holds the text, see
# bench/bench_measure.h: "historian log 1", "historian log 100", "historian round trip",
# "historian range"), written by perf record (linux-perf) to FILE:
#   VQBENCH_PERF_PHASE="historian log 1" VQBENCH_PERF_OUT=FILE bash scripts/bench.sh 100000 0 --only historian
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if ! ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends postgresql
fi
rows=${1:-100000}
memory_rows=${2:-1000000}
shift $(($# < 2 ? $# : 2))
build=${VQBENCH_BUILD:-build/bench}  # VQBENCH_BUILD=build/prof VQBENCH_CMAKE="-DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer" for profiles
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${VQBENCH_CMAKE:-} >/dev/null
cmake --build "$build" --target historian_bench XBS_ARCV vq_kernel_server vq_kernelctl vq_ctbuild
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
scratch=$(mktemp -d /tmp/vqbench.XXXXXX)
chmod 777 "$scratch"
as_pg=()
[ "$(id -u)" -ne 0 ] || as_pg=(runuser -u postgres --)
"${as_pg[@]}" "$pgbin/initdb" -D "$scratch/pg" -A trust -U bench >/dev/null
"${as_pg[@]}" "$pgbin/pg_ctl" -D "$scratch/pg" -l "$scratch/pg.log" -w \
  -o "-c fsync=off -c synchronous_commit=off -c full_page_writes=off -c listen_addresses='' -k $scratch" start >/dev/null
bin=$PWD/$build/bin
app=$scratch/app
bash scripts/sample_app.sh "$app" "$bin" "-i 30"
export VQKERNEL_SEGMENT=/vq-bench-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=bench
source scripts/app_run.sh
perf_pid=
stop_all() {
  [ -z "$perf_pid" ] || { kill -INT "$perf_pid"; wait "$perf_pid" || true; }
  app_stop_historian || true
  app_cleanup
  "${as_pg[@]}" "$pgbin/pg_ctl" -D "$scratch/pg" -m fast stop >/dev/null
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
"$bin/historian_bench" --rows "$rows" --dir "$scratch" --pg "host=$scratch user=bench dbname=postgres" \
  --historian "$historian_pid" --memory-rows "$memory_rows" "$@"
