#!/usr/bin/env bash
# What a core file of a running historian shows of its alias's password, on PROGRAM's sample
# application: the program runs as a process that is not dumpable (its memory cannot be read by a
# process of its user without CAP_SYS_PTRACE, the system writes no core of it), and with -K it
# is dumpable: the reader that a process that is not dumpable refused then reads it.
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
source "$root/tests/programs/program_app.sh"
# The reader and the program as two processes of one user, neither with CAP_SYS_PTRACE: root's
# reader may not read a process whose capabilities are more than its own.
program_launcher=(setpriv --bounding-set -sys_ptrace)
rm -rf "$app"
mkdir -p "$app"
program_app_start "$3"
[ -n "$program_password" ] || fail "the sample application names no password"
# The memory a core would hold, read by a process of the program's user.
scan() { "${program_launcher[@]}" python3 "$root/tests/support/memory_scan.py" "$program_pid" "$program_password"; }
# A session that logged in and ran a statement.
login() { client LOGGER 5:2 "prep select 1" "exec" > "$app/login.out" 2>&1 || true; grep -q '^OPEN: session' "$app/login.out" || { cat "$app/login.out"; fail "no login"; }; }

login
code=0
scan > "$app/hits.out" 2>&1 || code=$?
[ "$code" = 3 ] || fail "the memory of $program without -K was read (exit $code): it is dumpable"
program_app_stop

program_args=(-L 1 -K)
program_app_rerun
login
code=0
scan > "$app/hits.out" 2>&1 || code=$?
[ "$code" = 0 ] || { cat "$app/hits.out"; fail "the memory of $program with -K was not read (exit $code)"; }
program_app_stop
echo "core_secrets $program: not dumpable by default, dumpable with -K"
