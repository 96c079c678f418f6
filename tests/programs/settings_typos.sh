#!/usr/bin/env bash
# Typing errors in vidud.ini are named in PROGRAM's log. In the section PROGRAM reads (its own;
# DSN_ARCV's is its product's, on SOURCE: PG, MARIADB or SQLITE) a key it does not know and each
# FatalErrorCodes entry that is no code give one line naming the file, the section and the key or
# entry, once however many OPENs take the section; the same lines in a section it does not read
# give none, and the program serves on with its status tag at 1.
#
#   bash tests/programs/settings_typos.sh BIN DIR PROGRAM [SOURCE]
set -euo pipefail
bin=$1 app=$2 want_program=$3 source=${4:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "settings_typos $want_program${source:+ $source}: $*" >&2; program_app_report; exit 1; }
rm -rf "$app"
source "$root/tests/programs/program_app.sh"
case $want_program:$source in
  DSN_ARCV: | DSN_ARCV:PG) section=PostgreSQL ;;
  DSN_ARCV:MARIADB) section=MariaDB program_dsn_source=MARIADB ;;
  DSN_ARCV:SQLITE) section=SQLite program_dsn_source=SQLITE ;;
  *) section=$want_program ;;
esac
typos='FatalErorCodes=-1207
Fatal Error Codes = -1208
FatalErrorCodes=5, abc, 12 TO, -3 TO 7, "08S01", "x'
program_app_edit() {
  awk -v section="[$section]" -v typos="$typos" '{ print } $0 == section { print typos }' "$app/vidud.ini" > "$app/vidud.new"
  printf '[NOTREAD]\n%s\n' "$typos" >> "$app/vidud.new"
  mv "$app/vidud.new" "$app/vidud.ini"
}
program_app_start "$want_program"
grep -qxF "[$section]" "$app/vidud.ini" || fail "the sample's vidud.ini has no section [$section]"
for n in 1 2; do
  client LOGGER 5:2 "commit" > "$app/open$n.out" 2>&1 || fail "OPEN $n failed: $(cat "$app/open$n.out")"
done
status=$(program_status_value)
[ "$status" = 1 ] || fail "the status tag reads $status"

head="Settings file $app/vidud.ini, section [$section]: "
for want in "key FatalErorCodes is not known; its line is not read" \
            "key Fatal Error Codes is not known; its line is not read" \
            "FatalErrorCodes entry abc is not an error code" \
            "FatalErrorCodes entry 12 TO is not an error code" \
            "FatalErrorCodes entry \"x is not an error code"; do
  count=$(program_log | grep -cF "$head$want" || true)
  [ "$count" = 1 ] || fail "the log has $count lines \"$head$want\", not 1"
done
# The codes are no typing errors, and the section not read is not named.
for entry in 5 "-3 TO 7" '"08S01"'; do
  ! program_log | grep -F "entry $entry is" >/dev/null || fail "the code $entry is named: $(program_log | grep -F "entry $entry is")"
done
! program_log | grep -F "[NOTREAD]" >/dev/null || fail "a section not read is named: $(program_log | grep -F "[NOTREAD]")"
program_app_stop
echo "settings_typos $want_program${source:+ $source}: the log names each typing error of [$section] once"
