#!/usr/bin/env bash
# What a core file of a running historian shows of its alias's password, on PROGRAM's sample
# application (DSN_ARCV's with a login role whose password its connection string holds): the
# program runs as a process that is not dumpable (its memory cannot be read by a process of its
# user without CAP_SYS_PTRACE, the system writes no core of it), and with -K it is dumpable: the
# reader that a process that is not dumpable refused then reads it. After a login and its close,
# and again after a login anew on an open session through the alias's control tag (disabled, then
# enabled) and that session's close, the copies of the password left in its memory are traced to
# the blocks they lie in (tests/support/asan_origin.py, gdb, under AddressSanitizer): none is the
# program's. The clients' OPENs carry a password too, and none of it is left either: TDS_ARCV's
# first login is on the alias OPENER (a blank user), which logs in with the OPEN's login; the
# other programs get a password of this run's own, long enough to be held on the heap.
#
#   bash tests/programs/core_secrets.sh BIN DIR PROGRAM
set -euo pipefail
bin=$1 app=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() {
  echo "core_secrets $program: $*" >&2
  [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2
  exit 1
}
# DSN_ARCV's sample application logs in with a password in its connection string.
program_dsn_login=1
source "$root/tests/programs/program_app.sh"
# The reader and the program as two processes of one user, neither with CAP_SYS_PTRACE: root's
# reader may not read a process whose capabilities are more than its own.
program_launcher=(setpriv --bounding-set -sys_ptrace)
rm -rf "$app"
mkdir -p "$app"
program_app_start "$3"
# XBS_ARCV's alias has no login of its own: only the OPENs' password is looked for.
[ -n "$program_password" ] || [ "$program" = XBS_ARCV ] || fail "the sample application names no password"
# A statement each program runs (the dBASE engine's needs a table: its own catalogue).
statement="select 1"
[ "$program" = XBS_ARCV ] && statement="select TNAME from SYSTEM_TABLE"
# The login the clients' OPENs send, and the alias the first login of each round is made on.
open_alias=PLANT open_password=Op$$-an-open-request-password
[ "$program" = TDS_ARCV ] && open_alias=OPENER open_password=$program_password
# Given to each client alone: the program's environment holds no password. The user's leading
# blanks (which the program passes over) put the password past where the OPEN's reply is written
# over its body.
open_user="$(printf '%200s' '')vq"
hs_login=(env VQ_HS_USER="$open_user" VQ_HS_PASSWORD="$open_password")
# The memory a core would hold, read by a process of the program's user: the hits of the alias's
# password and of the OPENs'.
scan() {
  local texts=("$open_password") text
  [ -z "$program_password" ] || [ "$open_password" = "$program_password" ] || texts+=("$program_password")
  for text in "${texts[@]}"; do
    "${program_launcher[@]}" python3 "$root/tests/support/memory_scan.py" "$program_pid" "$text" || return
  done
}
# A session that logged in and ran a statement.
login() {
  "${hs_login[@]}" "$bin/vq_client" --task LOGGER --reply 5:2 --historian "$program_mailbox" --alias "$open_alias" --timeout 30 \
    -c "prep $statement" -c "exec" > "$app/login.out" 2>&1 || true
  grep -q '^OPEN: session' "$app/login.out" || { cat "$app/login.out"; fail "no login"; }
}

login
code=0
scan > "$app/hits.out" 2>&1 || code=$?
[ "$code" = 3 ] || fail "the memory of $program without -K was read (exit $code): it is dumpable"
program_app_stop

program_args=(-L 1 -K)
program_app_rerun
# The copies of the password in memory after WHAT, each traced to the allocation it lies in: only
# the database library's own may hold one. The sanitizer tells whose a block is; without it a copy
# cannot be told apart and none may be left at all.
library='^lib(pq|sybdb|ct)[.]so'
# DSN_ARCV's: unixODBC's driver manager and the psqlODBC driver it loads (over libpq).
[ "$program" = DSN_ARCV ] && library='^(lib(pq|odbc|odbcinst)[.]so|psqlodbc[aw][.]so)'
check_copies() {  # check_copies WHAT LOGINS: after WHAT, LOGINS logins made since the start
  local what=$1 logins=$2 code=0
  scan > "$app/hits.out" 2>&1 || code=$?
  [ "$code" = 0 ] || { cat "$app/hits.out"; fail "the memory of $program with -K was not read (exit $code)"; }
  if ! grep -q libasan "/proc/$program_pid/maps"; then
    [ ! -s "$app/hits.out" ] || { cat "$app/hits.out"; fail "copies of the password in memory after $what"; }
    return 0
  fi
  "${program_launcher[@]}" python3 "$root/tests/support/asan_origin.py" "$program_pid" < "$app/hits.out" \
    > "$app/origins.out" || { cat "$app/origins.out"; fail "the copies of the password were not traced"; }
  # A copy in a heap block whose allocation the sanitizer no longer knows (a block it has handed
  # out again: "heap-invalid", or no stack) has no owner to name. DB-Library sends the password
  # in its login packet (TDS 5.0 carries it in the clear) and leaves one such copy behind for each
  # login at the most; the historian's own blocks all wipe theirs, so the other programs may have
  # none.
  local unknown_max=0 ours unknown
  [ "$program" = TDS_ARCV ] && unknown_max=$logins
  ours=$(awk -v lib="$library" '!($2 ~ /^heap/ && ($3 ~ lib || $3 == "-" || $2 == "heap-invalid"))' "$app/origins.out")
  unknown=$(awk '$2 == "heap-invalid" || ($2 ~ /^heap/ && $3 == "-")' "$app/origins.out" | wc -l)
  [ -z "$ours" ] || { cat "$app/origins.out"; fail "copies of the password in the program's own memory after $what: $ours"; }
  [ "$unknown" -le "$unknown_max" ] || { cat "$app/origins.out"; fail "$unknown copies of the password of no known owner after $what"; }
  echo "core_secrets $program: after $what, $(wc -l < "$app/origins.out") copies, in the database library's memory or of no known owner:"
  cat "$app/origins.out"
}
source "$root/tests/support/commit_lost.sh"
# An OPEN answered, its session still open and nothing asked of it since: what the request
# carried is gone too.
VQ_HS_USER=$open_user VQ_HS_PASSWORD=$open_password txn_client OPENED LOGGER 5:2 "$program_mailbox" "$open_alias"
check_copies "an OPEN" 1
txn_close_all
login
check_copies "a login and its close" 2
# A session open while the operator disables and enables its alias through the control tag: the
# program logs in again on it. Then the session closes.
VQ_HS_USER=$open_user VQ_HS_PASSWORD=$open_password txn_client AGAIN LOGGER 5:2 "$program_mailbox" PLANT
txn_say AGAIN "prep $statement"
program_alias_toggle 1 0
program_alias_toggle 0 10
txn_say AGAIN "exec"
[ "$(txn_status)" -le 1 ] || fail "the session does not serve after the alias's toggle: $txn_reply"
txn_close_all
check_copies "a login again through the alias's control tag" 4
program_app_stop
echo "core_secrets $program: not dumpable by default, dumpable with -K, no copy of the password of its own"
