#!/usr/bin/env bash
# Bad requests to DSN_ARCV under the kernel server on one data source, each from a vq_client of its
# own: unknown handles, bodies one byte short or long, a bad OPEN, values the parameters or the
# database refuse, and statements the server rejects. Each gets an error reply with the expected
# status and a text that says what was wrong (the driver's SQLSTATE where the database refused);
# DSN_ARCV answers the next request of the same client, and the table holds exactly the good rows
# sent beside the bad ones, once each.
#
#   bash tests/dsn/dsn_bad_input.sh BIN DIR CONNECTION
set -euo pipefail
bin=$1 app=$2 connection=$3
fail() { echo "dsn_bad_input: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; cat "$app"/hist/PLANT/test/log/*.log >&2 2>/dev/null; exit 1; }
# Reply texts from the source tree's message catalogue.
export VQROOT
VQROOT=$(cd "$(dirname "$0")/../.." && pwd)
unset VQPATH  # it would win over VQROOT
source "$(dirname "$0")/dsn_app.sh"
dsn_app_start dsn-bad-input "$connection"
# Full stacks for the leak check, so that the suppression of a driver's own block can name the
# driver call it came from.
dsn_app_start_historian ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"

client() {  # client COMMAND...
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:40 --alias PLANT --timeout 30 "${args[@]}"
}

source "$(dirname "$0")/../support/bad_input.sh"
bad_input_program=DSN_ARCV bad_input_alias=PLANT bad_input_table=BI$$
bad_input_create_table

# What PostgreSQL says, by its SQLSTATE; a name that is no identifier never reaches it.
declare -A bad_input_want=(
  ["DESC of a table of 40"]="^DESC: status 22 .*42P01"
  ["DESC of a missing table"]="^DESC: status 22 .*42P01"
  ["a table name that is no identifier (DESC)"]="^DESC: status 17 .*TAG-LOG is not valid"
  ["a table name that is no identifier (UNIQ)"]="^UNIQ: status 17 .*TAG;LOG is not valid"
  ["a text where a number goes"]="^EXEC: status 17 .*22P02"
  ["a PREP on a missing table"]="^PREP: status 22 .*42P01"
  ["a missing column"]="^PREP: status 23 .*42703"
  ["a syntax error (DSQL)"]="^DSQL: status 17 .*42601"
  ["a syntax error (EXEC)"]="^EXEC: status 17 .*42601"
)
bad_input_shared_cases
bad_input_run "${bad_input_cases[@]}"
bad_input_date_digits
bad_input_impossible_dates
bad_input_check_stored

dsn_app_stop_historian
echo "dsn_bad_input: every case was refused clearly and the good rows are stored once"
