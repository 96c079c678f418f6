# Sourced by the DSN_ARCV scenarios: dsn_app_start NAME CONNECTION [PREFIX COUNT FIRST] writes the
# sample application into $app (with the client tasks PREFIX1 to PREFIXCOUNT owning the reply
# mailboxes from 5:FIRST on, when given) and starts the kernel server on it (its pid in $server);
# every pid listed in $pids and the server are killed on exit. dsn_app_start_historian
# [NAME=VALUE...] starts DSN_ARCV in $app with those variables set (its pid in $historian and
# $pids, its output in historian.out) and waits until its status tag 1:40 says it runs.
# dsn_app_start_pg NAME [PREFIX COUNT FIRST] is dsn_app_start through psqlODBC on the PostgreSQL server
# of $db_pg_socket_dir (a test's own, from fault_pg.sh). dsn_app_stop_historian stops the DSN_ARCV of pid $historian through its stop flag and fails
# unless it exits with 0. Needs $bin, $app and a fail function.
pids=
server= segment=
dsn_app_cleanup() {
  for p in $pids $server; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # A server that was killed (or died) leaves its segment of /dev/shm behind: it is ours to remove.
  [ -z "$segment" ] || rm -f "/dev/shm$segment"
}
dsn_app_start_pg() {
  local driver
  driver=$(db_odbc_driver psqlodbca.so) || fail "psqlODBC is not installed"
  db_odbc_settings
  dsn_app_start "$1" "DRIVER=$driver;SERVERNAME=$db_pg_socket_dir;DATABASE=postgres;UID=vq" "${@:2}"
}
dsn_app_start() {
  VQ_DSN_CONNECTION=$2 bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/dsn_sample_app.sh" "$app" "$bin" "-L 1"
  [ $# -lt 5 ] || python3 "$(dirname "${BASH_SOURCE[0]}")/../support/add_clients.py" "$app/kernel.json" "$3" "$4" "$5"
  export VQKERNEL_SEGMENT=/vq-$1-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test
  trap dsn_app_cleanup EXIT
  segment=$VQKERNEL_SEGMENT
  "$bin/vq_kernel_server" --config "$app/kernel.json" > "$app/server.out" 2>&1 &
  server=$!
  for _ in $(seq 200); do grep -q ready "$app/server.out" 2>/dev/null && break; sleep 0.05; done
  grep -q ready "$app/server.out" || fail "the kernel server did not start"
}
dsn_app_start_historian() {
  (cd "$app" && exec env "$@" "$bin/DSN_ARCV") > "$app/historian.out" 2>&1 &
  historian=$!
  pids=$historian
  local _
  for _ in $(seq 400); do [ "$(dsn_app_status)" = 1 ] && break; sleep 0.05; done
  [ "$(dsn_app_status)" = 1 ] || fail "DSN_ARCV is not running"
}
dsn_app_status() { "$bin/vq_kernelctl" read 1:40 | awk '{print $3}'; }
dsn_app_stop_historian() {
  "$bin/vq_kernelctl" stop DSN_ARCV
  local code=0
  wait "$historian" || code=$?
  pids=
  [ "$code" = 0 ] || fail "DSN_ARCV exit code $code"
}
