#!/usr/bin/env bash
# Builds the benchmarks optimised, starts a private PostgreSQL server (fsync and synchronous_commit
# off, Unix socket only) and prints the historian's table beside its peers.
# The historian runs as in the demo: the kernel server with the sample application, XBS_ARCV under
# it with its log on (level 0), and the benchmark as the client task BENCH.
#   bash scripts/bench.sh [ROWS] [MEMORY-ROWS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if ! ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends postgresql
fi
rows=${1:-100000}
memory_rows=${2:-1000000}
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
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
"$bin/vq_kernel_server" --config "$app/kernel.json" > "$scratch/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 200); do grep -q ready "$scratch/server.out" 2>/dev/null && break; sleep 0.05; done
(cd "$app" && exec "$bin/XBS_ARCV") > "$scratch/historian.out" 2>&1 &
historian_pid=$!
for _ in $(seq 400); do [ "$("$bin/vq_kernelctl" read 1:20 | awk '{print $3}')" = 1 ] && break; sleep 0.05; done
stop_all() {
  "$bin/vq_kernelctl" stop XBS_ARCV >/dev/null 2>&1 || kill "$historian_pid" 2>/dev/null || true
  wait "$historian_pid" 2>/dev/null || true
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  "${as_pg[@]}" "$pgbin/pg_ctl" -D "$scratch/pg" -m fast stop >/dev/null
  rm -rf "$scratch"
}
trap stop_all EXIT
"$bin/historian_bench" --rows "$rows" --dir "$scratch" --pg "host=$scratch user=bench dbname=postgres" \
  --historian "$historian_pid" --memory-rows "$memory_rows"
