# Sourced by the fault tests that restart a PostgreSQL server of their own. fault_pg_start NAME
# gives the test a clean $app and $scratch ($app.db) with the server running in $scratch, and a fail
# function that prints NAME's words and the tail of the historian's log; at exit every pid in
# $pids and $server is killed, the server stopped and $scratch removed. Needs $app.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/db_servers.sh"
fail() {
  echo "$fault_name: $*" >&2
  tail -40 "$app"/hist/PLANT/test/log/*.log >&2 2>/dev/null || true
  exit 1
}
fault_pg_cleanup() {
  for p in ${pids:-} ${server:-}; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  db_stop_postgres
  rm -rf "$scratch"
}
fault_pg_start() {
  fault_name=$1 scratch=$app.db pids=
  rm -rf "$scratch" "$app"
  mkdir -p "$scratch"
  trap fault_pg_cleanup EXIT
  trap 'exit 1' TERM INT
  db_start_postgres "$scratch" || fail "the test's PostgreSQL server did not start"
}
