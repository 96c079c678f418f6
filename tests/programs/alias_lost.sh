#!/usr/bin/env bash
# An alias whose database goes away under a running PROGRAM says so. A session of the alias PLANT
# logs a row; then the program's real server goes: a PostgreSQL server of the test's own stops
# under DSN_ARCV and OCI_ARCV, the application's vq_tds_server is killed under TDS_ARCV, and
# XBS_ARCV (whose dBASE engine has no link to lose: its tables are files; disabled first, it holds
# none of them open) finds its database directory gone at the next OPEN. The first request that
# meets it fails and makes the alias fatal (its status tag reads 110); its message tag then holds the failure that
# made it fatal ("PROGRAM code: text", in the place of an earlier text: on OCI_ARCV the ORA-01017
# of a wrong password tried before), the daily log has one line with the time, the alias and that failure,
# and the failed request's reply names the same code (DSN_ARCV's lost link: status 28,
# HSDBLINKFAIL, in all three). DSN_ARCV meets it twice: with a 1-row EXEC, and, once the server is
# back, with a 5-row EXEC.
#
#   bash tests/programs/alias_lost.sh BIN DIR PROGRAM
set -euo pipefail
bin=$1 app=$2 want_program=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
case $want_program in
  DSN_ARCV | OCI_ARCV)
    source "$root/tests/support/fault_pg.sh"
    fault_pg_start "alias_lost $want_program"
    db_odbc_exports
    db_oci_exports ;;
  *) rm -rf "$app" ;;
esac
fail() {
  echo "alias_lost $want_program: $*" >&2
  program_app_report
  exit 1
}
source "$root/tests/programs/program_app.sh"
source "$root/tests/support/commit_lost.sh"
# AUTO, a copy of PLANT without a control tag, on the programs with a server to lose.
program_app_edit() {
  [ "$program" != XBS_ARCV ] || return 0
  python3 "$root/tests/support/add_alias.py" "$app/kernel.json" "$app/archives.json" AUTO 1:36 3:36
  "$bin/vq_ctbuild" build "$app/archives.json" -C "$app" >/dev/null
}
alias_lost_cleanup() {
  program_app_cleanup
  ! declare -F fault_pg_cleanup >/dev/null || fault_pg_cleanup
}
program_app_start "$want_program"
trap alias_lost_cleanup EXIT
status_of_alias() { tag 1:31; }

if [ "$want_program" = OCI_ARCV ]; then
  # A wrong password tried first leaves its ORA-01017 on the message tag; the operator puts the
  # right one back and toggles the alias.
  "$bin/vq_kernelctl" write 3:33 "not-$program_password" >/dev/null
  client LOGGER 5:2 "commit" > "$app/denied.out" 2>&1 || true
  [ "$(status_of_alias)" = 110 ] || fail "the refused login did not mark the alias fatal: $(cat "$app/denied.out")"
  tag 3:31 | grep -q '^OCI_ARCV 1017: ' || fail "the refused login's text is not on the message tag: $(tag 3:31)"
  "$bin/vq_kernelctl" write 3:33 "$program_password" >/dev/null
  "$bin/vq_kernelctl" write 1:30 1 >/dev/null
  "$bin/vq_kernelctl" write 1:30 0 >/dev/null
  for _ in $(seq 100); do [ "$(status_of_alias)" = 0 ] && break; sleep 0.05; done
fi

table=AL$$
client LOGGER 5:2 "schm TAGLOG $table" > "$app/schm.out" 2>&1 || fail "no table: $(cat "$app/schm.out")"
txn_client LOST LOGGER 5:2 "$program_mailbox" PLANT
auto_row="'AUTOTIC101' '20261214080000125' 1.5"
if [ "$want_program" != XBS_ARCV ]; then
  txn_client AUTO WATCHER 5:3 "$program_mailbox" AUTO
  echo "params text:17,text:24,float" > "${txn_fifo[AUTO]}"
  txn_say AUTO "prep 1 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)"
  txn_say AUTO "exec $auto_row"
  [ "$(txn_status)" -le 1 ] || fail "AUTO's row was not stored: $txn_reply"
fi

# lose ROWS: an EXEC of ROWS rows stored, the database taken away, then the same EXEC until the
# alias is fatal. The first request that meets it must make it so, and the reply, the message tag
# and the log line name the same code for that failure.
lose() {
  local rows=$1 values="" k
  for k in $(seq "$rows"); do values+="${values:+ | }'R${rows}TIC10$k' '2026121408${k}000125' $k.5"; done
  echo "params text:17,text:24,float" > "${txn_fifo[LOST]}"
  txn_say LOST "prep $rows log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)"
  [ "$(txn_status)" = 1 ] || fail "the prepare failed: $txn_reply"
  txn_say LOST "exec $values"
  [ "$(txn_status)" -le 1 ] || fail "the first $rows rows were not stored: $txn_reply"
  [ "$(status_of_alias)" = 10 ] || fail "the alias is not active: $(status_of_alias)"
  before=$(program_log | wc -l)

  case $want_program in
    XBS_ARCV) mv "$app/db/plant" "$app/db/plant.gone" ;;
    DSN_ARCV | OCI_ARCV) db_postgres_down || fail "the server did not stop" ;;
    TDS_ARCV)
      kill -9 "$(cat "$app/tds/server.pid")"
      for _ in $(seq 100); do kill -0 "$(cat "$app/tds/server.pid")" 2>/dev/null || break; sleep 0.05; done ;;
  esac

  # The requests that meet the lost database, until the alias is fatal.
  failed=0
  for n in 1 2 3; do
    if [ "$want_program" = XBS_ARCV ]; then
      client WATCHER 5:3 "commit" > "$app/reopen.out" 2>&1 || true
      txn_reply=$(grep -E '^[A-Z]+( failed)?: status' "$app/reopen.out" | tail -1 || true)
    else
      txn_say LOST "exec $values"
    fi
    failed=$n
    [ "$(status_of_alias)" = 110 ] && break
  done
  [ "$(status_of_alias)" = 110 ] || fail "the alias is not fatal after $failed failed requests: $txn_reply"
  # An outage costs one failed request: the first that meets the lost link answers the link's own
  # failure, which the sample application's vidud.ini lists as fatal.
  [ "$failed" = 1 ] || fail "the alias went fatal only at failed request $failed: $txn_reply"
  message=$(tag 3:31)
  echo "message tag: $message"
  [[ $message =~ ^$want_program\ (-?[0-9]+):\ (.+)$ ]] || fail "the message tag does not hold the failure: '$message'"
  code=${BASH_REMATCH[1]} text=${BASH_REMATCH[2]}
  [ "$code" != 0 ] || fail "the message tag's code is 0"
  # The reply names the tag's code: as its status where the code is a status (DSN_ARCV's lost
  # link, 28), else as its database error.
  # "status 28 HSDBLINKFAIL, error -1", or a failed OPEN's "status 17 OPEN(17,-1205)".
  [[ $txn_reply =~ status\ ([0-9]+)\ ([A-Z_]+,\ error\ |[A-Z]+\([0-9]+,)(-?[0-9]+) ]] ||
    fail "no status in the reply: $txn_reply"
  local status=${BASH_REMATCH[1]} error=${BASH_REMATCH[3]}
  if [ "$want_program" = DSN_ARCV ]; then
    [ "$status" = 28 ] || fail "the lost link's reply says status $status, not 28 (HSDBLINKFAIL): $txn_reply"
    [ "$code" = "$status" ] || fail "the reply says $status, the message tag $code: $txn_reply / $message"
  else
    [ "$code" = "$status" ] || [ "$code" = "$error" ] || fail "the reply says $status (error $error), the message tag $code"
  fi
  program_log | tail -n +$((before + 1)) > "$app/after.log"
  lines=$(grep -cF "Database alias PLANT failed: error $code: " "$app/after.log" || true)
  [ "$lines" = 1 ] || { cat "$app/after.log" >&2; fail "the log names the alias's failure $lines times, not once"; }
  grep -E "^[0-9:]{8} : Database alias PLANT failed: error $code: " "$app/after.log" | grep -qF "${text:0:40}" \
    || { cat "$app/after.log" >&2; fail "the log line does not say the message tag's failure"; }
  echo "alias_lost $want_program: $rows-row EXEC: fatal after $failed failed request(s), its reply, message tag and the log say: $code ${text:0:60}"
}

if [ "$want_program" = XBS_ARCV ]; then
  # The operator's way to take a database directory away: once the alias is disabled, XBS_ARCV
  # holds no file of it but its lock file (a table it keeps open would be written into the removed
  # files).
  held() { find "/proc/$program_pid/fd" -lname "*/db/plant/*" -printf "%l\n" 2>/dev/null | grep -v "/xbs_arcv.lck$" | wc -l; }
  client WATCHER 5:3 "params text:17,text:24,float" "prep 1 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" \
    "exec 'HELD' '20261214080000125' 1.5" > "$app/held.out" 2>&1 || fail "the row was not stored: $(cat "$app/held.out")"
  [ "$(held)" -gt 0 ] || fail "XBS_ARCV holds no file of its database directory after a write"
  program_alias_toggle 1 0
  [ "$(held)" = 0 ] || fail "with the alias disabled, XBS_ARCV still holds $(held) files of its database directory"
  program_alias_toggle 0 10
fi
lose 1
if [ "$want_program" = DSN_ARCV ]; then
  # Again with 5 rows an EXEC, once the server is back and the operator's toggle of the control
  # tag has reconnected the alias.
  fault_pg_up
  program_alias_toggle 1 0
  program_alias_toggle 0 10
  lose 5
fi

# While the server stays down, AUTO (no control tag) is reconnected before each request and fails
# again: the first failed request's reply names the code its message tag holds, the tag keeps that
# failure, the one that made the alias fatal, while it stays fatal, and the log has one line for
# the outage. A later request's reply names its own failure, the connection refused (on DSN_ARCV
# the lost link's status 28 again).
if [ "$want_program" != XBS_ARCV ]; then
  before=$(program_log | wc -l)
  first=
  for n in 1 2 3; do
    txn_say AUTO "exec $auto_row"
    [ "$(txn_status)" -gt 1 ] || fail "AUTO's request $n on the lost server did not fail: $txn_reply"
    [ "$(tag 1:36)" = 110 ] || fail "AUTO is not fatal after its request $n: $(tag 1:36)"
    [ -n "$first" ] || first=$(tag 3:36)
    [ "$(tag 3:36)" = "$first" ] || fail "AUTO's message tag changed while it stayed fatal: '$first', then '$(tag 3:36)'"
    [[ $first =~ ^$want_program\ (-?[0-9]+):\  ]] || fail "AUTO's message tag does not hold the failure: '$first'"
    code=${BASH_REMATCH[1]}
    [[ $txn_reply =~ status\ ([0-9]+)\ ([A-Z_]+,\ error\ |[A-Z]+\([0-9]+,)(-?[0-9]+) ]] || fail "no status in the reply: $txn_reply"
    [ "$n" != 1 ] && [ "$want_program" != DSN_ARCV ] || [ "$code" = "${BASH_REMATCH[1]}" ] ||
      [ "$code" = "${BASH_REMATCH[3]}" ] || fail "AUTO's request $n: the reply says $txn_reply, the message tag $first"
  done
  lines=$(program_log | tail -n +$((before + 1)) | grep -cF "Database alias AUTO failed: error " || true)
  [ "$lines" = 1 ] || { program_log | tail -n +$((before + 1)) >&2; fail "the log names AUTO's outage $lines times, not once"; }
  echo "alias_lost $want_program: AUTO's 3 requests on the lost server: the tag and one log line say $code, as the first reply"
fi
