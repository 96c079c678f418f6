#!/usr/bin/env bash
# A "log " statement's 100-row EXECs through DSN_ARCV on PostgreSQL stay one query string each
# after one-row EXECs of the same text: on the statement that ran the one-row EXECs, and on a
# second statement of the same text (the cursor is shared where the statement cache may). The
# server stamps each row with statement_timestamp(), the time of the message that carried the
# row's statement: the rows of an array sent as one query string share one stamp.
#
#   bash tests/dsn/dsn_arrays.sh BIN DIR CONNECTION
set -euo pipefail
bin=$1 app=$2 connection=$3
fail() { echo "dsn_arrays: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; cat "$app"/hist/PLANT/test/log/*.log >&2 2>/dev/null; exit 1; }
source "$(dirname "$0")/dsn_app.sh"
dsn_app_start dsn-arrays "$connection"
dsn_app_start_historian

client() {  # client COMMAND...
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:40 --alias PLANT --timeout 30 "${args[@]}"
}
rows() {  # rows PREFIX: 100 rows of tags PREFIX000 to PREFIX099
  local out= i
  for i in $(seq 0 99); do out+="${out:+ | }'$1$(printf %03d "$i")' $i.5"; done
  printf '%s' "$out"
}
stamps() {  # the query of the stamps and rows of the tags that begin with $1
  printf "select count(distinct AT) as STAMPS, count(*) as N from %s where TAGNAME like '%s%%'" "$table" "$1"
}

table=AR$$
log="log into $table (TAGNAME, TAGVALUE) values (?, ?)"
client "prep 1 create table $table (TAGNAME varchar(32) unique, TAGVALUE float, AT timestamptz default statement_timestamp())" \
  "exec" "params text:17,float" \
  "prep 100 $log" "exec 'ONE1' 1.5" "exec 'ONE2' 2.5" "exec $(rows OWN)" \
  "params text:17,float" "prep 100 $log" "exec $(rows SHARED)" \
  "params" "dsql $(stamps OWN)" "prep 1 $(stamps OWN)" "exec" "fetch 1" \
  "prep 1 $(stamps SHARED)" "exec" "fetch 1" > "$app/client.out" 2>&1 || true
grep -v "^  row" "$app/client.out"
[ "$(grep -cE "^EXEC: status [01] " "$app/client.out")" = 7 ] || fail "not every EXEC passed"
# Each array's 100 rows are stored, under one stamp.
[ "$(grep -ciE "^  STAMPS='1' N='100'" "$app/client.out")" = 2 ] || fail "an array did not go as one query string"

dsn_app_stop_historian
echo "dsn_arrays: both arrays went as one query string each"
