#!/usr/bin/env bash
# Builds the benchmarks optimised, starts a private PostgreSQL server (fsync and synchronous_commit
# off, Unix socket only) and prints the historian's table beside its peers.
# The historian runs as in the demo: the kernel server with the sample application, XBS_ARCV under
# it with its log on (level 0), and the benchmark as the client task BENCH.
#   bash scripts/bench.sh [ROWS] [MEMORY-ROWS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
rows=${1:-100000}
memory_rows=${2:-1000000}
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target historian_bench XBS_ARCV vq_kernel_server vq_kernelctl vq_ctbuild
scratch=$(mktemp -d /tmp/vqbench.XXXXXX)
source scripts/db_servers.sh
db_start_postgres "$scratch" -c fsync=off -c synchronous_commit=off -c full_page_writes=off
bin=$PWD/$build/bin
app=$scratch/app
bash scripts/sample_app.sh "$app" "$bin" "-i 30"
export VQKERNEL_SEGMENT=/vq-bench-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=bench
source scripts/app_run.sh
stop_all() {
  app_stop_historian || true
  app_cleanup
  db_stop_servers
  rm -rf "$scratch"
}
trap stop_all EXIT
app_start_server
app_start_historian
"$bin/historian_bench" --rows "$rows" --dir "$scratch" --pg "host=$db_pg_socket_dir user=vq dbname=postgres" \
  --historian "$historian_pid" --memory-rows "$memory_rows"
