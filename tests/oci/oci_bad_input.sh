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
# Reply texts from the source tree's message catalogue.
export VQROOT=$root
unset VQPATH  # it would win over VQROOT
source "$root/tests/oci/oci_app.sh"
oci_app_user bi$$ Bi$$pw
# A procedure the server refuses to run, and one with an array (PL/SQL table) argument.
schema=$(echo "$VQ_OCI_APP_USER" | tr 'A-Z' 'a-z')
psql -X -q -v ON_ERROR_STOP=1 "$VQ_OCI_ADMIN" >/dev/null <<SQL || fail "no procedures"
create procedure $schema.p_fail(a in numeric) language plpgsql as \$\$ begin raise exception 'refused by the server'; end \$\$;
create procedure $schema.p_dates(d in date[]) language plpgsql as \$\$ begin perform d; end \$\$;
alter procedure $schema.p_fail owner to $schema;
alter procedure $schema.p_dates owner to $schema;
create table $schema.t_note (n numeric, d date);
alter table $schema.t_note owner to $schema;
create procedure $schema.p_note(n in numeric, d in date) language plpgsql as \$\$ begin insert into $schema.t_note values (n, d); end \$\$;
alter procedure $schema.p_note owner to $schema;
SQL
bash "$root/scripts/oci_sample_app.sh" "$app" "$bin" VQTEST "-L 1" >/dev/null
pids=
# A server that was killed (or died) leaves its segment of /dev/shm behind: it is ours to remove.
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true
      [ -z "${segment:-}" ] || rm -f "/dev/shm$segment"' EXIT
oci_app_run oci-bad-input

client() {  # client COMMAND...
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:40 --alias PLANT --timeout 30 "${args[@]}"
}

source "$root/tests/support/bad_input.sh"
bad_input_program=OCI_ARCV bad_input_alias=PLANT bad_input_table=BI$$
bad_input_create_table

# Oracle's numbers and texts. A name that is no identifier (one past Oracle's 30 characters too) is
# refused before any SQL; the layer parses at oparse, so a syntax error fails the PREP already.
declare -A bad_input_want=(
  ["DESC of a table of 40"]="^DESC: status 17 .*ORA-00903: invalid table name"
  ["DESC of a missing table"]="^DESC: status 22 .*ORA-00942: table or view does not exist"
  ["a table name that is no identifier (DESC)"]="^DESC: status 17 .*ORA-00903: invalid table name"
  ["a table name that is no identifier (UNIQ)"]="^UNIQ: status 17 .*ORA-00903: invalid table name"
  ["a text where a number goes"]="^EXEC: status 17 .*ORA-01722: invalid number"
  ["a PREP on a missing table"]="^PREP: status 22 .*ORA-00942: table or view does not exist"
  ["a missing column"]="^PREP: status 23 .*ORA-00904: invalid identifier"
  ["a syntax error (DSQL)"]="^DSQL: status 17 .*ORA-00900: invalid SQL statement"
  ["a syntax error (EXEC)"]="^PREP: status 17 .*ORA-00900: invalid SQL statement"
)
bad_input_shared_cases
bad_input_run "${bad_input_cases[@]}" \
  "a procedure that does not exist (DSQL)|^DSQL: status 17 .*ORA-06550: |dsql {call NOSUCHPROC(?)}" \
  "a procedure that does not exist (PREP)|^PREP: status 17 .*ORA-06550: |params text:10|prep 1 {call NOSUCHPROC(?)}" \
  "an owner that is no identifier|^DESC: status 17 .*ORA-00903: invalid table name|desc A-B.$bad_input_table" \
  "a call the server refuses|^EXEC: status 17 .*refused by the server|params float|prep 1 {call P_FAIL(?)}|exec 1" \
  "a call with a PL/SQL table argument|^PREP: status 17 .*PL/SQL table|params text:20|prep 1 {call P_DATES(?)}"
# A message date carries its time: only 14 and 17 digits are a date.
bad_input_date_digits 14 17
bad_input_check_stored

# A call's rows run as one call: one of them holding a date that is no date (month 13) stops the
# call, and then no row of it is answered as run. Each row has its failure record, the refused
# row with the bad-date error and the others with the text that the call did not run because of
# it, and the head carries a text. Nothing is stored; a good call stores its row.
note_rows() {  # note_rows BAD-ROW: three rows, the one given with month 13
  local r rows=""
  for r in 0 1 2; do
    local month=12
    [ "$r" = "$1" ] && month=13
    rows="$rows${rows:+ | }$((r + 1)) '2026${month}14083000'"
  done
  echo "$rows"
}
for bad in 1 2; do
  client "params float,text:24" "prep 3 {call P_NOTE(?, ?)}" "exec $(note_rows $bad)" > "$app/note.out" 2>&1 || true
  grep -q '^EXEC: status 17 HSDBERROR, error -3, "EXEC(17,-3) (oexec) .' "$app/note.out" ||
    { cat "$app/note.out"; fail "a call with a bad date in row $bad: no head with its failure and a text"; }
  for r in 0 1 2; do
    grep -q "^  row $r: status 17 HSDBERROR, error -3\$" "$app/note.out" ||
      { cat "$app/note.out"; fail "a call with a bad date in row $bad: row $r has no failure record"; }
  done
  [ "$(grep -c '^  row ' "$app/note.out")" = 3 ] || { cat "$app/note.out"; fail "a call with a bad date in row $bad: records"; }
  [ "$bad" = 2 ] || grep -q 'did not run: its row 1 was refused' "$app/note.out" ||
    { cat "$app/note.out"; fail "the rows after the refused one do not say why the call did not run"; }
done
stored=$(psql -X -q -t -A "$VQ_OCI_ADMIN" -c "select count(*) from $schema.t_note")
[ "$stored" = 0 ] || fail "a call that did not run stored $stored rows"
client "params float,text:24" "prep 1 {call P_NOTE(?, ?)}" "exec 7 '20261214083000'" > "$app/note.out" 2>&1 || true
grep -q '^EXEC: status 1 ' "$app/note.out" || { cat "$app/note.out"; fail "a good call failed"; }
stored=$(psql -X -q -t -A "$VQ_OCI_ADMIN" -c "select n from $schema.t_note")
[ "$stored" = 7 ] || fail "a good call stored: $stored"

"$bin/vq_kernelctl" stop OCI_ARCV > /dev/null
code=0
wait "$historian" || code=$?
[ "$code" = 0 ] || fail "OCI_ARCV exit code $code"
echo "oci_bad_input: every case was refused with Oracle's number and text, and the good rows are stored once"
