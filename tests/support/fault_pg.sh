# Sourced by the fault tests that restart a PostgreSQL server of their own. fault_pg_start NAME
# gives the test a clean $app and $scratch ($app.db) with the server running in $scratch, and a fail
# function that prints NAME's words and the tail of the historian's log; at exit every pid in
# $pids and $server is killed, the server stopped, the kernel's $segment and $scratch removed.
# Needs $app.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/db_servers.sh"
fail() {
  echo "$fault_name: $*" >&2
  tail -40 "$app"/hist/PLANT/test/log/*.log >&2 2>/dev/null || true
  exit 1
}
fault_pg_cleanup() {
  for p in ${pids:-} ${server:-}; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The segment of the kernel server that dsn_app.sh or oci_app.sh started (set with it).
  [ -z "${segment:-}" ] || rm -f "/dev/shm$segment"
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
# fault_pg_crash stops the server at once (an immediate shutdown: no client is told, nothing is
# rolled back cleanly); fault_pg_up starts it again.
fault_pg_crash() { db_as_postgres "$(db_pg_bin)/pg_ctl" -D "$db_pg_data" -m immediate -w stop >/dev/null || fail "the server did not stop"; }
fault_pg_up() { db_postgres_up || fail "the server did not start again"; }
# fault_clients_start TABLE MAILBOX [commit] starts three fault_client runs logging into TABLE
# through the historian of MAILBOX (clients 1 and 2 one row per EXEC, client 3 three; their pids in
# $clients and $pids, their lines in $app/client<n>.out) and waits for 60 stored lines. Needs $bin.
fault_clients_start() {
  fault_stop=$app/stop
  clients=()
  local n rows
  for n in 1 2 3; do
    rows=1
    [ "$n" != 3 ] || rows=3
    "$bin/fault_client" "$n" "$1" "$rows" "$fault_stop" "${@:2}" > "$app/client$n.out" 2> "$app/client$n.err" &
    clients+=($!)
    pids="$pids $!"
  done
  until [ "$(cat "$app"/client*.out 2>/dev/null | grep -c '^stored')" -ge 60 ]; do
    for p in "${clients[@]}"; do kill -0 "$p" 2>/dev/null || { cat "$app"/client*.err >&2; fail "a client ended early"; }; done
    sleep 0.05
  done
}
# fault_pg_restarts COUNT SECONDS stops the server (fast shutdown) and starts it again COUNT times;
# after each, every client must have failed and then stored 20 rounds again within SECONDS.
fault_pg_restarts() {
  local restart n deadline
  for restart in $(seq "$1"); do
    db_postgres_down || fail "the server did not stop"
    sleep 1.5
    db_postgres_up || fail "the server did not start again"
    deadline=$((SECONDS + $2))
    for n in 1 2 3; do
      until awk -v want="$restart" '/^failed/ && !down {down = 1; ++outages; n = 0} /^stored/ {down = 0; ++n}
                                    END {exit !(outages >= want && n >= 20)}' "$app/client$n.out"; do
        [ "$SECONDS" -lt "$deadline" ] || { tail -5 "$app/client$n.out" >&2; fail "client $n stores nothing after restart $restart"; }
        sleep 0.1
      done
    done
  done
}
# fault_clients_stop ends the clients through their stop file and fails unless each exits with 0.
fault_clients_stop() {
  touch "$fault_stop"
  local i
  for i in "${!clients[@]}"; do
    wait "${clients[$i]}" || { cat "$app/client$((i + 1)).err" >&2; fail "client $((i + 1)) failed"; }
  done
}
