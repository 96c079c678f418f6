#!/usr/bin/env bash
# Bad requests to OCI_ARCV under the kernel server on the private PostgreSQL through the OCI layer,
# each from a vq_client of its own: the bad-input table that every database historian answers
# (unknown handles, bodies one byte short or long, a bad OPEN, values the parameters or the database
# refuse, statements the server rejects), each answered with Oracle's number and text where the
# database refused, and besides: a procedure that does not exist, and table names that are no
# identifier. OCI_ARCV answers the next request of the same client, and the table holds exactly
# the good rows sent beside the bad ones, once each.
#
#   bash tests/oci/oci_bad_input.sh BIN DIR
set -euo pipefail
bin=$1 app=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() {
  echo "oci_bad_input: $*" >&2
  [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2
  cat "$app"/hist/PLANT/test/log/*.log >&2 2>/dev/null || true
  exit 1
}
[ -n "${VQ_OCI_ADMIN:-}" ] || fail "no server: source scripts/db_servers.sh; db_oci_exports"
# Reply texts from the source tree's message catalogue.
export VQROOT=$root
export VQ_OCI_APP_USER=bi$$ VQ_OCI_APP_PASSWORD=Bi$$pw
"$bin/vq_oci_setup" install >/dev/null || fail "the layer's setup failed"
echo "$VQ_OCI_APP_PASSWORD" | "$bin/vq_oci_setup" create-user "$VQ_OCI_APP_USER" >/dev/null || fail "no user"
bash "$root/scripts/oci_sample_app.sh" "$app" "$bin" VQTEST "-L 1" >/dev/null
pids=
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT
source "$root/tests/oci/oci_app.sh"
oci_app_run oci-bad-input

client() {  # client COMMAND...
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:40 --alias PLANT --timeout 30 "${args[@]}"
}

source "$root/tests/support/bad_input.sh"
table=BI$$
client "schm TAGLOG $table" > "$app/create.out" 2>&1 || true
grep -q "^SCHM: status 0" "$app/create.out" || { cat "$app/create.out"; fail "the table was not created"; }

# Oracle's numbers and texts. The layer parses at oparse, so a syntax error fails the PREP; a message
# date holds at least the 14 digits of a date and time; a session's rows are kept once committed.
bi_missing_table="ORA-00942: table or view does not exist" bi_bad_number="ORA-01722: invalid number"
bi_missing_column="ORA-00904: invalid identifier" bi_syntax="ORA-00900: invalid SQL statement"
bi_syntax_request=PREP bi_date_lengths="14 17" bi_commit=commit
# A name past Oracle's 30 characters is no identifier.
bi_long_table="^DESC: status 17 .*ORA-00903: invalid table name"
bad_input_cases
bi_cases+=(
  "a procedure that does not exist (DSQL)|^DSQL: status 17 .*ORA-06550: |dsql {call NOSUCHPROC(?)}"
  "a procedure that does not exist (PREP)|^PREP: status 17 .*ORA-06550: |params text:10|prep 1 {call NOSUCHPROC(?)}"
  "a table name that is no identifier (DESC)|^DESC: status 17 .*ORA-00903: invalid table name|desc A;B"
  "a table name that is no identifier (UNIQ)|^UNIQ: status 17 .*ORA-00903: invalid table name|uniq $table WHERE 1=1"
  "an owner that is no identifier|^DESC: status 17 .*ORA-00903: invalid table name|desc A-B.$table"
)
bad_input_run
bad_input_date_digits
bad_input_stored_rows "GOOD1 GOOD2 GOOD3 GOOD4 GOOD5"

"$bin/vq_kernelctl" stop OCI_ARCV > /dev/null
code=0
wait "$historian" || code=$?
[ "$code" = 0 ] || fail "OCI_ARCV exit code $code"
echo "oci_bad_input: every case was refused with Oracle's number and text, and the good rows are stored once"
