#!/usr/bin/env bash
# An EXEC that carries no row of values on PROGRAM. A SELECT with a parameter runs only with its
# value: an EXEC of no row is refused as a missing argument, with its cursor still open from an
# EXEC with a value and after a fresh PREP alike, and the FTCH after it answers none of the rows of
# the EXEC before. Every program answers the refusal alike: status 17, in its words for a missing
# argument. A PREP of that text without parameter rows is accepted, and its EXEC refused alike.
# An INSERT or a "log " statement of no row has nothing to store: success, and the table keeps its
# rows; a FTCH on an INSERT that stored a row carries no row. The next EXEC with a value serves
# again.
#
#   bash tests/programs/exec_no_row.sh BIN DIR PROGRAM [SOURCE]
# SOURCE: DSN_ARCV's data source, PG (the default), MARIADB or SQLITE.
set -euo pipefail
bin=$1 app=$2 want_program=$3
program_dsn_source=${4:-PG}
rm -rf "$app"
fail() { echo "exec_no_row $want_program: $*" >&2; program_app_report; exit 1; }
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/programs/program_app.sh"
source "$root/tests/support/commit_lost.sh"
program_app_start "$want_program"

table=EN$(($$ % 100000))
program_tag_rows "$table"

# The refusal every program answers: 17, in its words for a missing argument.
missing_status=17
missing_text="Invalid arguments passed|was called without a required argument"
# refused NAME WHAT: session NAME's last reply is the refusal of an EXEC of no row, with no row record.
refused() {
  [ "$(txn_status)" = "$missing_status" ] || fail "$2: the EXEC of no row answered $txn_reply"
  grep -qiE "$missing_text" <<< "$txn_reply" || fail "$2: the refusal does not say what it is: $txn_reply"
  ! grep -q '^  row ' <<< "$txn_lines" || fail "$2: the refusal has row records: $txn_lines"
}
# The tag names of the last FTCH's rows, sorted, on one line.
fetched() { sed -nE "s/^  tagname='([^' ]*) *'.*/\1/Ip" <<< "$txn_lines" | sort | tr '\n' ' '; }
# no_rows WHAT: the last FTCH answered no row, and not success.
no_rows() {
  [ -z "$(fetched)" ] || fail "$1: the FTCH answered the rows '$(fetched)'"
  [ "$(txn_status)" != 1 ] || fail "$1: the FTCH answered success: $txn_reply"
}
# The rows of the table now, as the historian reads them: the tag names in $txn_lines.
read_table() {
  txn_say CHECK "exec 0"
  txn_say CHECK "fetch 100"
}

# prepare NAME TYPES ROWS TEXT WHAT: session NAME prepares TEXT for ROWS rows, its parameters of
# TYPES (none: no parameter rows), and the PREP succeeds.
prepare() {
  [ -z "$2" ] || echo "params $2" > "${txn_fifo[$1]}"
  txn_say "$1" "prep $3 $4"
  [ "$(txn_status)" = 1 ] || fail "$5: the prepare answered $txn_reply"
}
# ran WHAT: the last EXEC succeeded.
ran() { [ "$(txn_status)" = 1 ] || fail "$1: the EXEC answered $txn_reply"; }
marked="select TAGNAME from $table where TAGVALUE > ?"
row_types="text:17,text:24,float"

txn_client SELECT WATCHER 5:3 "$program_mailbox" PLANT
txn_client CHECK LOGGER 5:2 "$program_mailbox" PLANT
prepare CHECK float 100 "$marked" "the check"

# With the cursor open: one row of the EXEC with 3 fetched, two left.
prepare SELECT float 1 "$marked" "the first"
txn_say SELECT "exec 3"
ran "with 3"
txn_say SELECT "fetch 1"
[ -n "$(fetched)" ] || fail "the FTCH after the EXEC with 3 answered no row: $txn_reply"
txn_say SELECT exec
refused SELECT "an open cursor"
txn_say SELECT "fetch 10"
no_rows "after the refusal on an open cursor"

# After a fresh PREP.
prepare SELECT float 10 "$marked" "the second"
txn_say SELECT exec
refused SELECT "a fresh PREP"
txn_say SELECT "fetch 10"
no_rows "after the refusal on a fresh PREP"

# A PREP of the marker text without parameter rows: the text is accepted as on a fresh PREP (not
# refused with another request's words), and its EXEC is refused alike.
prepare SELECT "" 10 "$marked" "without parameter rows"
grep -qE '^  handle [1-9]' <<< "$txn_lines" || fail "the prepare without parameter rows gave no handle: $txn_lines"
txn_say SELECT exec
refused SELECT "a PREP without parameter rows"
txn_say SELECT "fetch 10"
no_rows "after the refusal on a PREP without parameter rows"

# The next EXEC with a value serves again (on the statement prepared with a parameter row).
prepare SELECT float 10 "$marked" "the third"
txn_say SELECT "exec 4"
ran "with 4 after the refusals"
txn_say SELECT "fetch 10"
[ "$(fetched)" = "TAG4 TAG5 " ] || fail "the EXEC with 4 after the refusals answered '$(fetched)': $txn_reply"

# An INSERT and a "log " statement of no row: nothing to store, success.
for verb in "insert into" "log into"; do
  prepare SELECT "$row_types" 10 "$verb $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" "$verb"
  txn_say SELECT exec
  ran "$verb of no row"
  ! grep -q '^  row ' <<< "$txn_lines" || fail "$verb: the EXEC of no row has row records: $txn_lines"
done
# An INSERT that stored a row has no result: a FTCH on it carries no row.
prepare SELECT "$row_types" 10 "insert into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" "the INSERT of a row"
txn_say SELECT "exec 'TAG6' '20261214080000125' 6"
ran "the INSERT of a row"
txn_say SELECT "fetch 10"
! grep -qE '^  [1-9][0-9]* rows' <<< "$txn_lines" || fail "the FTCH on the INSERT carried rows: $txn_lines"
[ "$(txn_status)" != 1 ] || fail "the FTCH on the INSERT answered success: $txn_reply"
txn_say SELECT commit
read_table
[ "$(fetched)" = "TAG1 TAG2 TAG3 TAG4 TAG5 TAG6 " ] || fail "the table holds '$(fetched)' after the EXECs of no row and the INSERT of TAG6"
txn_close_all
program_app_stop
echo "exec_no_row $want_program${4:+ on $4}: an EXEC of no row on a SELECT with a parameter was refused, and its FTCH answered no row"
