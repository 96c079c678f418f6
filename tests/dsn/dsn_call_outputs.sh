#!/usr/bin/env bash
# A procedure call's output rows on DSN_ARCV when rows of its parameter array hold a text longer
# than its parameter (as a client with wrong widths sends): such a row alone fails and returns
# nothing, and every other row returns what the call left in it, in its own row of the reply, the
# rows moved forward to run without the failed one included.
#
# PostgreSQL (psqlODBC runs the rows as one array and fills a function's value in the array's
# first row only, the others come back NULL): length() over four rows whose third is too long, and
# a function returning a timestamp, received as seconds since 1980, over three rows whose first is
# too long, so that the row moved to the front of the array is the one that returns its time.
# MariaDB (its driver runs a call row by row and leaves its results pending): a procedure with an
# OUT parameter over three rows whose second is too long; rows 1 and 3 return their own values and
# the connection serves the next call.
#
#   bash tests/dsn/dsn_call_outputs.sh BIN DIR CONNECTION PG|MARIADB
set -euo pipefail
bin=$1 app=$2 connection=$3 source_name=$4
fail() { echo "dsn_call_outputs: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; exit 1; }
expect() { grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "expected \"$2\" in $(basename "$1")"; }; }
source "$(dirname "$0")/dsn_app.sh"
dsn_app_start dsn-call "$connection"
dsn_app_start_historian
client() {
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:40 --alias PLANT --timeout 30 "${args[@]}"
}
# The output rows of the first reply in OUT that has any, each line a row of the request.
outputs_of() { awk '/^  [0-9]+ output rows$/ { on = 1; next } on && /^  0 result rows$/ { exit } on' "$1"; }
# NAME OUT FAILED WANT: the reply in OUT failed the request's row FAILED alone and its output
# rows are WANT.
check_call() {
  local name=$1 out=$2 failed=$3 want=$4
  cat "$out"
  expect "$out" "  row $failed: status 17 HSDBERROR"
  [ "$(grep -c '^  row [0-9]*: status' "$out")" = 1 ] || fail "$name: more rows than row $failed failed"
  local got; got=$(outputs_of "$out")
  [ "$got" = "$want" ] || fail "$name: the output rows are
$got
and not
$want"
}

case $source_name in
  PG)
    client "params long,text:8" "prep 4 {? = call length(?)}" \
      "wide exec NULL 'abcd' | NULL 'ab' | NULL 'this text is too long' | NULL 'abcdef'" > "$app/length.out" 2>&1 || true
    check_call "length()" "$app/length.out" 2 "  P1='4' P2='abcd'
  P1=NULL P2='ab'
  P1=NULL P2=NULL
  P1=NULL P2='abcdef'"
    client "prep CREATE OR REPLACE FUNCTION dsn_call_stamp(t varchar) RETURNS timestamp LANGUAGE sql AS \$\$ SELECT timestamp '2026-12-14 08:30:00' + length(t) * interval '1 day' \$\$" \
      exec > "$app/function.out" 2>&1 || { cat "$app/function.out"; fail "the function was not made"; }
    # 'abcd' gives 2026-12-18 08:30:00: 1482049800 seconds after 1980-01-01.
    client "params long,text:8" "prep 4 {? = call dsn_call_stamp(?)}" \
      "wide exec NULL 'this text is too long' | NULL 'abcd' | NULL 'abcdef'" > "$app/stamp.out" 2>&1 || true
    check_call "a timestamp as seconds" "$app/stamp.out" 0 "  P1=NULL P2=NULL
  P1='1482049800' P2='abcd'
  P1=NULL P2='abcdef'"
    ;;
  MARIADB)
    client "prep CREATE OR REPLACE PROCEDURE dsn_call_note(IN t VARCHAR(8), OUT n VARCHAR(12)) SET n = CONCAT(t, '!')" \
      exec > "$app/procedure.out" 2>&1 || { cat "$app/procedure.out"; fail "the procedure was not made"; }
    client "params text:8:in,text:13:out" "prep 4 {call dsn_call_note(?, ?)}" \
      "wide exec 'abcd' NULL | 'this text is too long' NULL | 'abcdef' NULL" "exec 'x' NULL" > "$app/note.out" 2>&1 || true
    check_call "an OUT parameter" "$app/note.out" 1 "  P1=NULL P2='abcd!'
  P1=NULL P2=NULL
  P1=NULL P2='abcdef!'"
    expect "$app/note.out" "  P1=NULL P2='x!'"
    ;;
  *) fail "no calls for the source $source_name" ;;
esac
dsn_app_stop_historian
echo "dsn_call_outputs: each row's outputs in its own row, none for the row that did not run"
