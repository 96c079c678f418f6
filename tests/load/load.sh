#!/usr/bin/env bash
# Eight client processes send mixed requests to XBS_ARCV under the kernel server in two rounds; every
# request must get its own reply and every acknowledged row must be stored once (load_client checks
# both), and the historian's resident memory after the second round must stay within a quarter (plus
# 4 MiB) of what it was after the first.
#
# With --dsn, the same against DSN_ARCV on its sample application, its alias PLANT on the
# PostgreSQL data source of VQ_ODBC_PG, each client's table named after this run; with --oci,
# against OCI_ARCV on the private PostgreSQL through the OCI layer (an Oracle user of this run's
# own, made with the layer's setup).
#
#   bash tests/load/load.sh BIN DIR [--dsn|--oci]   VQ_LOAD_REQUESTS per client and round (default
#                                                   400, 200 with --dsn or --oci; 10000 for the
#                                                   long version)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 app=$2 requests=${VQ_LOAD_REQUESTS:-400}
if [ "${3:-}" = --dsn ]; then
  VQ_DSN_CONNECTION=${VQ_ODBC_PG:?the PostgreSQL server did not start} bash scripts/dsn_sample_app.sh "$app" "$bin" "-i 30"
  python3 tests/support/add_clients.py "$app/kernel.json" LOAD 8 11
  historian_program=DSN_ARCV historian_status_tag=1:40
  export VQ_LOAD_MAILBOX=40 VQ_LOAD_TABLES=L$$_
  # Every row goes through the driver to the server: fewer requests keep the default run short.
  requests=${VQ_LOAD_REQUESTS:-200}
elif [ "${3:-}" = --oci ]; then
  : "${VQ_OCI_ADMIN:?the PostgreSQL server did not start}"
  export VQ_OCI_APP_USER=ld$$ VQ_OCI_APP_PASSWORD=Ld$$pw
  "$bin/vq_oci_setup" install >/dev/null
  echo "$VQ_OCI_APP_PASSWORD" | "$bin/vq_oci_setup" create-user "$VQ_OCI_APP_USER" >/dev/null
  bash scripts/oci_sample_app.sh "$app" "$bin" VQTEST "-i 30" >/dev/null
  python3 tests/support/add_clients.py "$app/kernel.json" LOAD 8 11
  historian_program=OCI_ARCV historian_status_tag=1:40
  export VQ_LOAD_MAILBOX=40 VQ_LOAD_TABLES=L$$_ VQ_OCI_NAMES=$app/oci_names
  requests=${VQ_LOAD_REQUESTS:-200}
else
  bash scripts/sample_app.sh "$app" "$bin" "-i 30"
fi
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
echo "$historian_program resident memory: $first kB after the first round, $second kB after the second"
[ "$second" -le $((first + first / 4 + 4096)) ] || fail "memory grew from $first kB to $second kB"
app_stop_historian
echo "load: every request answered once, every acknowledged row stored once"
