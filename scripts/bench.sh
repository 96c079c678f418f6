#!/usr/bin/env bash
# Builds the benchmarks optimised, starts a private PostgreSQL server (fsync and synchronous_commit
# off, Unix socket only) and prints the historian's table beside its peers (in 120 columns; a line
# whose measurement cannot run at the row count given says why in place of its value). Each step
# and each measured phase is told on stderr as it goes.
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
# With "grouping" a single client's reply times with the grouping of waiting requests on and off:
#   bash scripts/bench.sh grouping [ROWS] [RUNS]
# With "oci" the OCI layer (platform/oci) beside libpq alone on the same server, as the Oracle user
# BENCH that vq_oci_setup makes, then OCI_ARCV on them through the kernel (historian_bench --oci):
#   bash scripts/bench.sh oci [ROWS] [options of both: --runs N]
# With "tds" TDS_ARCV on its sample application through the kernel, beside DB-Library alone sending
# the same remote procedure calls, both on one vq_tds_server of the run's own (historian_bench --tds;
# VQBENCH_PERF_PHASE profiles TDS_ARCV as above, e.g. "historian log 100"):
#   bash scripts/bench.sh tds [ROWS] [historian_bench options: --runs N, --only historian|dblib]
set -euo pipefail
cd "$(dirname "$0")/.."
# Each step and each measured phase says so on stderr as it goes; the table comes on stdout.
say() { echo "bench: $*" >&2; }
bash scripts/install-deps.sh
# With VQBENCH_PERF_PHASE, perf samples the historian (of $historian_pid) during that phase only;
# VQBENCH_PERF="stat -e raw_syscalls:sys_enter" counts system calls instead.
perf_pid=
perf_start() {
  [ -n "${VQBENCH_PERF_PHASE:-}" ] || return 0
  mkfifo "$scratch/perf.ctl"
  export VQBENCH_PERF_CTL=$scratch/perf.ctl VQBENCH_PERF_PHASE
  perf ${VQBENCH_PERF:-record -q -e cpu-clock -g} -p "$historian_pid" --control "fifo:$VQBENCH_PERF_CTL" -D -1 \
    -o "${VQBENCH_PERF_OUT:-perf.data}" &
  perf_pid=$!
}
if [ "${1:-}" = oci ]; then
  shift
  oci_rows=${1:-20000}
  shift $(($# < 1 ? $# : 1))
  build=${VQBENCH_BUILD:-build/bench}
  say "building the OCI benchmark optimised in $build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${VQBENCH_CMAKE:-} >/dev/null
  cmake --build "$build" -j "${VQBENCH_JOBS:-3}" --target oci_bench vq_oci_setup
  say "starting PostgreSQL"
  scratch=$(mktemp -d /tmp/vqbench.XXXXXX)
  source scripts/db_servers.sh
  trap 'db_stop_servers; rm -rf "$scratch"' EXIT
  db_start_postgres "$scratch" -c fsync=off -c synchronous_commit=off -c full_page_writes=off
  db_oci_exports
  bin=$PWD/$build/bin
  say "installing the OCI layer's schema and the user BENCH"
  "$bin/vq_oci_setup" install
  oci_password=bench$$  # a throw-away password of this run's private server
  printf '%s\n' "$oci_password" | "$bin/vq_oci_setup" create-user BENCH
  say "measuring the OCI layer beside libpq ($oci_rows rows)"
  PGPASSWORD=$oci_password "$bin/oci_bench" --conninfo "host=$db_pg_socket_dir dbname=postgres user=bench" \
    --login "BENCH/$oci_password@VQTEST" --rows "$oci_rows" "$@"
  # OCI_ARCV on the same layer and server, as the same user, through the kernel: its own lines.
  say "building OCI_ARCV and the historian benchmark"
  cmake --build "$build" -j "${VQBENCH_JOBS:-3}" --target historian_bench OCI_ARCV vq_kernel_server vq_kernelctl vq_ctbuild
  app=$scratch/app
  VQ_OCI_APP_USER=BENCH VQ_OCI_APP_PASSWORD=$oci_password bash scripts/oci_sample_app.sh "$app" "$bin" VQTEST "-i 30"
  export VQKERNEL_SEGMENT=/vq-bench-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=bench VQ_OCI_NAMES=$app/oci_names
  historian_program=OCI_ARCV historian_status_tag=1:40
  source scripts/app_run.sh
  trap 'app_stop_historian || true; app_cleanup; db_stop_servers; rm -rf "$scratch"' EXIT
  say "starting the kernel server and OCI_ARCV"
  app_start_server
  app_start_historian
  say "measuring OCI_ARCV ($((oci_rows * 5)) rows)"
  PGPASSWORD=$oci_password "$bin/historian_bench" --oci --only historian --rows "$((oci_rows * 5))" \
    --pg "host=$db_pg_socket_dir dbname=postgres user=bench" --historian "$historian_pid" "$@"
  exit 0
fi
if [ "${1:-}" = tds ]; then
  shift
  tds_rows=${1:-20000}
  shift $(($# < 1 ? $# : 1))
  build=${VQBENCH_BUILD:-build/bench}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${VQBENCH_CMAKE:-} >/dev/null
  cmake --build "$build" -j "${VQBENCH_JOBS:-3}" --target historian_bench TDS_ARCV vq_tds_server vq_kernel_server vq_kernelctl vq_ctbuild
  # The server's SQLite files in memory where the machine has it: a commit then costs no disk
  # flush, as with the PostgreSQL server's fsync off of the other lines.
  scratch=$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)/vqbench.XXXXXX")
  bin=$PWD/$build/bin
  app=$scratch/app
  # The sample application starts its vq_tds_server (login vq:vqpass, database vqdb) and leaves it running.
  TDS_ARCV_OPTIONS="-i 30 -W 30" bash scripts/tds_sample_app.sh "$app" "$bin" > /dev/null
  tds_pid=$(cat "$app/tds/server.pid")
  export FREETDSCONF=$app/tds/freetds.conf
  export VQKERNEL_SEGMENT=/vq-bench-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=bench
  historian_program=TDS_ARCV historian_status_tag=1:40
  source scripts/app_run.sh
  stop_tds() {
    [ -z "$perf_pid" ] || { kill -INT "$perf_pid"; wait "$perf_pid" || true; }
    app_stop_historian || true
    app_cleanup
    kill "$tds_pid" 2>/dev/null || true
    rm -rf "$scratch"
  }
  trap stop_tds EXIT
  app_start_server
  app_start_historian
  perf_start
  "$bin/historian_bench" --tds --rows "$tds_rows" --historian "$historian_pid" --dblib VQTDS --dblib-login vq:vqpass \
    --dblib-database vqdb --server-pid "$tds_pid" "$@"
  exit 0
fi
dsn= grouping=
if [ "${1:-}" = dsn ]; then dsn=1; shift; fi
if [ "${1:-}" = grouping ]; then grouping=1; shift; fi
rows=${1:-100000}
memory_rows=${2:-1000000}
grouping_runs=${2:-3}
shift $(($# < 2 ? $# : 2))
build=${VQBENCH_BUILD:-build/bench}  # VQBENCH_BUILD=build/prof VQBENCH_CMAKE="-DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer" for profiles
say "building optimised in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${VQBENCH_CMAKE:-} >/dev/null
cmake --build "$build" -j "${VQBENCH_JOBS:-3}" --target historian_bench ${dsn:+DSN_ARCV} XBS_ARCV vq_kernel_server vq_kernelctl vq_ctbuild
scratch=$(mktemp -d /tmp/vqbench.XXXXXX)
source scripts/db_servers.sh
say "starting PostgreSQL (fsync off)"
db_start_postgres "$scratch" -c fsync=off -c synchronous_commit=off -c full_page_writes=off
bin=$PWD/$build/bin
app=$scratch/app
peers=()
if [ -n "$dsn" ]; then
  db_odbc_exports
  [ -n "${VQ_ODBC_PG:-}" ] || { echo "bench: no psqlODBC driver installed" >&2; exit 1; }
  VQ_DSN_CONNECTION=$VQ_ODBC_PG bash scripts/dsn_sample_app.sh "$app" "$bin" "-i 30"
  historian_program=DSN_ARCV historian_status_tag=1:40
  peers=(--dsn --odbc "$VQ_ODBC_PG")
else
  bash scripts/sample_app.sh "$app" "$bin" "-i 30"
  # The clients of the many-client lines: MANY1 to MANY32 with the reply mailboxes 5:101 to 5:132.
  python3 tests/support/add_clients.py "$app/kernel.json" MANY 32 101
fi
export VQKERNEL_SEGMENT=/vq-bench-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=bench
source scripts/app_run.sh
stop_all() {
  [ -z "$perf_pid" ] || { kill -INT "$perf_pid"; wait "$perf_pid" || true; }
  app_stop_historian || true
  app_cleanup
  db_stop_servers
  rm -rf "$scratch"
}
trap stop_all EXIT
say "starting the kernel server and $historian_program"
app_start_server
app_start_historian
if [ -n "$grouping" ]; then
  # One client alone, 1 row a request, with grouping on (64, as shipped) and off (1), the historian
  # restarted between them; RUNS pairs, each pair in the other order than the one before.
  for run in $(seq "$grouping_runs"); do
    order="64 1"
    [ $((run % 2)) = 1 ] || order="1 64"
    for max in $order; do
      app_stop_historian
      export VQ_EXEC_GROUP_MAX=$max
      app_start_historian
      "$bin/historian_bench" --rows "$rows" --runs 1 --historian "$historian_pid" \
        --single-client "VQ_EXEC_GROUP_MAX=$max, run $run" | grep XBS_ARCV
    done
  done
  exit 0
fi
clients_perf=()
if [ -n "${VQBENCH_PERF_PHASE:-}" ] && [ -n "${VQBENCH_PERF_CLIENTS:-}" ]; then
  # VQBENCH_PERF_CLIENTS=1 records the benchmark's own processes (the clients) instead of the historian.
  mkfifo "$scratch/perf.ctl"
  export VQBENCH_PERF_CTL=$scratch/perf.ctl VQBENCH_PERF_PHASE
  clients_perf=(perf ${VQBENCH_PERF:-record -q -e cpu-clock -g} --control "fifo:$VQBENCH_PERF_CTL" -D -1
    -o "${VQBENCH_PERF_OUT:-perf.data}" --)
else
  perf_start
fi
if [ "$memory_rows" -gt 0 ]; then say "measuring ($rows rows; resident memory after $memory_rows logged rows)"
else say "measuring ($rows rows; no memory line)"; fi
"${clients_perf[@]}" "$bin/historian_bench" --rows "$rows" --dir "$scratch" --pg "host=$db_pg_socket_dir user=vq dbname=postgres" \
  --historian "$historian_pid" --memory-rows "$memory_rows" "${peers[@]}" "$@"
