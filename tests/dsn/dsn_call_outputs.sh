#!/usr/bin/env bash
# A procedure call's output rows on DSN_ARCV, PostgreSQL's length() called through psqlODBC for a
# parameter array of four rows whose third text is sent longer than its parameter (as a client
# with wrong widths does): that row alone fails and returns nothing, and every other row returns
# what the call left in it, in its own row of the reply, the row moved forward to run without the
# failed one included.
#
#   bash tests/dsn/dsn_call_outputs.sh BIN DIR CONNECTION
set -euo pipefail
bin=$1 app=$2 connection=$3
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

client "params long,text:8" "prep 4 {? = call length(?)}" \
  "wide exec NULL 'abcd' | NULL 'ab' | NULL 'this text is too long' | NULL 'abcdef'" > "$app/call.out" 2>&1 || true
cat "$app/call.out"
expect "$app/call.out" "  row 2: status "
expect "$app/call.out" "  4 output rows"
# psqlODBC returns the value of a function called for a parameter array in the array's first row
# only: the others' come back NULL. Each row stays in its own place.
outputs=$(sed -n '/^  4 output rows$/,/^  0 result rows$/p' "$app/call.out" | sed '1d;$d')
want="  P1='4' P2='abcd'
  P1=NULL P2='ab'
  P1=NULL P2=NULL
  P1=NULL P2='abcdef'"
[ "$outputs" = "$want" ] || fail "the output rows are
$outputs
and not
$want"
dsn_app_stop_historian
echo "dsn_call_outputs: each row's outputs in its own row, none for the row that did not run"
