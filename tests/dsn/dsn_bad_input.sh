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
table=BI$$
client "schm TAGLOG $table" > "$app/create.out" 2>&1 || true
grep -q "^SCHM: status 0" "$app/create.out" || { cat "$app/create.out"; fail "the table was not created"; }

# The database's words: the driver's SQLSTATEs.
bi_missing_table=42P01 bi_bad_number=22P02 bi_missing_column=42703 bi_syntax=42601
bad_input_cases
bad_input_run
bad_input_date_digits
bad_input_stored_rows "GOOD1 GOOD2 GOOD3 GOOD4 GOOD5"

dsn_app_stop_historian
echo "dsn_bad_input: every case was refused clearly and the good rows are stored once"
