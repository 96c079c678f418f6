#!/usr/bin/env bash
# A fresh trial of PROGRAM's sample application starts clean: after the first OPEN the program's
# status tag still says running (1) and neither its message tag nor its log has a word about the
# settings file; an OPEN of an alias it does not have then makes the status 2 with the refusal on
# the message tag and in the log. On TDS_ARCV, the application's vq_tds_server keeps its pid in tds/server.pid only
# while it runs: stopped as the script says, it leaves no file behind; and the script run again on
# the directory stops a server that an earlier run left there.
#
#   bash tests/programs/clean_start.sh BIN DIR PROGRAM
set -euo pipefail
bin=$1 app=$2 want_program=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "clean_start $want_program: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; program_log >&2; exit 1; }
rm -rf "$app"
source "$root/tests/programs/program_app.sh"
program_app_start "$want_program"
client LOGGER 5:2 "commit" > "$app/open.out" 2>&1 || fail "the first OPEN failed: $(cat "$app/open.out")"
status=$(program_status_value)
message=$("$bin/vq_kernelctl" read "3:${program_status#1:}" | cut -d' ' -f3-)
[ "$status" = 1 ] || fail "the status tag reads $status after the first OPEN: $message"
program_log | grep -F "vidud.ini" >/dev/null && fail "the log speaks of the settings file: $(program_log | grep vidud.ini)"
case $message in *vidud.ini*) fail "the message tag says: $message" ;; esac
# An OPEN the program refuses (an alias it has no row of) is an error it reports and goes on from:
# the status tag reads 2, the message tag and the log have the refusal.
refusal="No database alias NOSUCH (client LOGGER)"
"$bin/vq_client" --task LOGGER --reply 5:2 --historian "$program_mailbox" --alias NOSUCH --timeout 30 \
  > "$app/nosuch.out" 2>&1 && fail "the OPEN of NOSUCH was taken"
grep -qF "$refusal" "$app/nosuch.out" || fail "the refused OPEN answered: $(cat "$app/nosuch.out")"
status=$(program_status_value)
message=$("$bin/vq_kernelctl" read "3:${program_status#1:}" | cut -d' ' -f3-)
[ "$status" = 2 ] && [ "$message" = "$refusal" ] || fail "after the refused OPEN the task's tags read $status, $message"
program_log | grep -qF "$refusal" || fail "the refused OPEN is not in the log"
client LOGGER 5:2 "commit" > "$app/open.out" 2>&1 || fail "the OPEN after the refused one failed: $(cat "$app/open.out")"
program_app_stop

if [ "$want_program" = TDS_ARCV ]; then
  pid=$(cat "$app/tds/server.pid")
  # Written again on the same directory: the earlier run's server is stopped, the new one runs.
  bash "$root/scripts/tds_sample_app.sh" "$app" "$bin" > "$app.again.out" 2>&1 || fail "the second run failed: $(cat "$app.again.out")"
  ! kill -0 "$pid" 2>/dev/null || { kill "$pid"; fail "the earlier run's vq_tds_server $pid still runs"; }
  pid=$(cat "$app/tds/server.pid")
  kill -0 "$pid" 2>/dev/null || fail "the second run's vq_tds_server does not run"
  # Stopped as the script says.
  kill "$(cat "$app/tds/server.pid")"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  ! kill -0 "$pid" 2>/dev/null || fail "vq_tds_server $pid did not stop"
  [ ! -e "$app/tds/server.pid" ] || fail "the stopped server left tds/server.pid behind"
fi
echo "clean_start $want_program: the first OPEN leaves the status tag at 1 with no word of the settings file, a refused one makes it 2"
