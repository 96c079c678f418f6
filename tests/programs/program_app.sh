# Sourced by the scenarios that run on several programs. program_app_start PROGRAM writes
# PROGRAM's sample application into $app (XBS_ARCV on its database directory, DSN_ARCV on the
# private PostgreSQL through $VQ_ODBC_PG, OCI_ARCV through the OCI layer on that server with an
# Oracle user of this run's own, TDS_ARCV on a vq_tds_server of its own), starts the kernel server
# on it and PROGRAM under it, and waits until PROGRAM's status tag says it runs. client TASK REPLY
# COMMAND... runs vq_client with the commands on the alias PLANT; program_log prints PROGRAM's log
# files; program_app_stop stops PROGRAM through its stop flag and fails unless it exits with 0.
# The words of the array program_args, when set, are PROGRAM's command line (they replace the
# sample application's argument text); program_app_rerun starts PROGRAM again on the same
# application after a stop; the words of program_launcher, when set, start it (it execs PROGRAM).
# program_dsn_connection, when set, is DSN_ARCV's data source in place of the private PostgreSQL.
# program_password is the alias PLANT's password (OCI_ARCV, TDS_ARCV; DSN_ARCV when
# program_dsn_login is set: its connection string then logs in with a role and password of its own).
# A function program_app_edit, when the scenario defines one, runs once the sample application is
# written, before anything starts on it (to change the application: $program names the program).
# Every process started is stopped on exit, the sessions of tests/support/commit_lost.sh ($pids)
# too. program_app_report prints what a failure's message goes with: PROGRAM's output and the end
# of its log. Needs $bin, $app and a fail function.
program= program_mailbox= program_status= program_pids=
program_args=() program_launcher=() program_password= program_dsn_login=${program_dsn_login:-}
program_dsn_connection=${program_dsn_connection:-}
program_app_cleanup() {
  for p in ${pids:-} $program_pids; do kill "$p" 2>/dev/null || true; done
  [ -f "$app/tds/server.pid" ] && kill "$(cat "$app/tds/server.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
}
program_app_start() {
  program=$1
  local top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  trap program_app_cleanup EXIT
  program_mailbox=5:40 program_status=1:40
  case $program in
    XBS_ARCV)
      bash "$top/scripts/sample_app.sh" "$app" "$bin" "-L 1" >/dev/null
      program_mailbox=5:1 program_status=1:20 ;;
    DSN_ARCV)
      local connection=${program_dsn_connection:-${VQ_ODBC_PG:?the PG server did not start}}
      if [ -n "$program_dsn_login" ]; then
        # A login role of this run's own with a password, named in the connection string.
        [ -n "${VQ_OCI_ADMIN:-}" ] || fail "no server: source scripts/db_servers.sh; db_oci_exports"
        program_password=Dq$$pw
        echo "$program_password" | "$bin/vq_oci_setup" create-user "dq$$" >/dev/null || fail "no login role"
        connection="${connection/UID=vq/UID=dq$$};PWD=$program_password"
      fi
      bash "$top/scripts/dsn_sample_app.sh" "$app" "$bin" "$connection" "-L 1" >/dev/null ;;
    OCI_ARCV)
      [ -n "${VQ_OCI_ADMIN:-}" ] || fail "no server: source scripts/db_servers.sh; db_oci_exports"
      export VQ_OCI_APP_USER=pa$$ VQ_OCI_APP_PASSWORD=Pw$$x
      "$bin/vq_oci_setup" install >/dev/null || fail "the OCI layer's setup failed"
      echo "$VQ_OCI_APP_PASSWORD" | "$bin/vq_oci_setup" create-user "$VQ_OCI_APP_USER" >/dev/null || fail "no Oracle user"
      bash "$top/scripts/oci_sample_app.sh" "$app" "$bin" VQTEST "-L 1" >/dev/null
      # The alias row holds the login: the program's environment need not.
      program_password=$VQ_OCI_APP_PASSWORD
      unset VQ_OCI_APP_PASSWORD
      export VQ_OCI_NAMES=$app/oci_names ;;
    TDS_ARCV)
      program_password=Tq$$pw
      bash "$top/scripts/tds_sample_app.sh" "$app" "$bin" "" vqdb vq "$program_password" >/dev/null
      export FREETDSCONF=$app/tds/freetds.conf ;;
    *) fail "no sample application for $program" ;;
  esac
  ! declare -F program_app_edit >/dev/null || program_app_edit
  export VQKERNEL_SEGMENT=/vq-$(echo "$program" | tr 'A-Z_' 'a-z-')$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test
  "$bin/vq_kernel_server" --config "$app/kernel.json" > "$app/server.out" 2>&1 &
  program_pids=$!
  local _
  for _ in $(seq 200); do grep -q ready "$app/server.out" 2>/dev/null && break; sleep 0.05; done
  grep -q ready "$app/server.out" || fail "the kernel server did not start"
  program_app_rerun
}
program_app_rerun() {
  (cd "$app" && exec "${program_launcher[@]}" "$bin/$program" "${program_args[@]}") > "$app/historian.out" 2>&1 &
  program_pid=$!
  program_pids="$program_pid $program_pids"
  local _
  for _ in $(seq 400); do [ "$(program_status_value)" = 1 ] && return 0; sleep 0.05; done
  fail "$program is not running"
}
program_status_value() { "$bin/vq_kernelctl" read "$program_status" | awk '{print $3}'; }
client() {  # client TASK REPLY-MAILBOX COMMAND...
  local task=$1 reply=$2
  shift 2
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task "$task" --reply "$reply" --historian "$program_mailbox" --alias PLANT --timeout 30 "${args[@]}"
}
program_log() { cat "$app"/hist/PLANT/test/log/*.log 2>/dev/null || true; }
# program_alias_toggle CONTROL STATUS [TRIES]: writes the alias PLANT's control tag and waits, 50 ms
# a try (200 tries unless given), until its status tag reads STATUS.
program_alias_status() { "$bin/vq_kernelctl" read 1:31 | awk '{print $3}'; }
program_alias_toggle() {
  "$bin/vq_kernelctl" write 1:30 "$1" >/dev/null
  for _ in $(seq "${3:-200}"); do [ "$(program_alias_status)" = "$2" ] && return 0; sleep 0.05; done
  fail "the alias's status is $(program_alias_status), not $2, after its control tag took $1"
}
program_app_report() {
  [ ! -f "$app/historian.out" ] || cat "$app/historian.out" >&2
  program_log | tail -40 >&2
}
program_app_stop() {
  "$bin/vq_kernelctl" stop "$program" >/dev/null
  local code=0
  wait "$program_pid" || code=$?
  program_pids=${program_pids#"$program_pid "}
  [ "$code" = 0 ] || fail "$program exit code $code"
}
