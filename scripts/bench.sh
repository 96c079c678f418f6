#!/usr/bin/env bash
# Builds the benchmarks optimised, starts a private PostgreSQL server (fsync and synchronous_commit
# off, Unix socket only) and prints the historian's table beside its peers.
#   bash scripts/bench.sh [ROWS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if ! ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends postgresql
fi
rows=${1:-100000}
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target historian_bench
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
scratch=$(mktemp -d /tmp/vqbench.XXXXXX)
chmod 777 "$scratch"
as_pg=()
[ "$(id -u)" -ne 0 ] || as_pg=(runuser -u postgres --)
"${as_pg[@]}" "$pgbin/initdb" -D "$scratch/pg" -A trust -U bench >/dev/null
"${as_pg[@]}" "$pgbin/pg_ctl" -D "$scratch/pg" -l "$scratch/pg.log" -w \
  -o "-c fsync=off -c synchronous_commit=off -c full_page_writes=off -c listen_addresses='' -k $scratch" start >/dev/null
trap '"${as_pg[@]}" "$pgbin/pg_ctl" -D "$scratch/pg" -m fast stop >/dev/null; rm -rf "$scratch"' EXIT
"$build/bin/historian_bench" --rows "$rows" --dir "$scratch" --pg "host=$scratch user=bench dbname=postgres"
