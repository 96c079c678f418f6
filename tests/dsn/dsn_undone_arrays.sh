#!/usr/bin/env bash
# A parameter array that fails on a source which commits each statement is undone and its rows run
# again one by one: DSN_ARCV under the kernel server on the scripted driver playing Microsoft SQL
# Server and DB2 (an INSERT) and Informix (an UPDATE), whose rules stop or name row 0 only when the
# rows went as one array. The driver fails the array, then its row 2 run alone. The reply's one
# record names row 2; after the rollback every row reached the driver once, and rows 0 and 1 ran
# before row 2.
#
#   bash tests/dsn/dsn_undone_arrays.sh BIN DIR DRIVER
set -euo pipefail
bin=$1 top=$2 driver=$3
fail() { echo "dsn_undone_arrays: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; exit 1; }
source "$(dirname "$0")/dsn_app.sh"
rm -rf "$top"
mkdir -p "$top"

client() {  # client COMMAND...
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:40 --alias PLANT --timeout 30 "${args[@]}"
}

# dbms | statement | the verb its rules begin with | the markers' columns, as the describe of
# the markers selects them
number='{"name": "N", "type": 4}' text='{"name": "T", "type": 12, "size": 8}'
cases=(
  "Microsoft SQL Server|insert into T6 (N, T) values (?, ?)|INSERT INTO T6|$number, $text"
  "DB2/LINUX|insert into T6 (N, T) values (?, ?)|INSERT INTO T6|$number, $text"
  "Informix|update T6 set T = ? where N = ?|UPDATE T6|$text, $number"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r dbms sql verb columns <<< "$c"
  n=$((n + 1))
  app=$top/case$n
  mkdir -p "$app"
  error='"return": "error", "diags": [{"state": "23000", "native": 2627, "text": "row refused"}]'
  cat > "$top/script$n.json" <<JSON
{"dbms_name": "$dbms", "txn_capable": 2,
 "statements": [{"sql": "SELECT", "columns": [$columns]},
                {"sql": "$verb", "times": 1, "fail_row": 2, $error},
                {"sql": "$verb", "times": 2},
                {"sql": "$verb", "times": 1, $error}]}
JSON
  dsn_app_start "dsn-undone-$n" "DRIVER=$driver;SCRIPT=$top/script$n.json;LOG=$top/calls$n.log"
  dsn_app_start_historian
  if [ "$verb" = "UPDATE T6" ]; then params="text:9,long"; rows="'a' 10 | 'b' 11 | 'c' 12 | 'd' 13 | 'e' 14 | 'f' 15"
  else params="long,text:9"; rows="10 'a' | 11 'b' | 12 'c' | 13 'd' | 14 'e' | 15 'f'"; fi
  client "params $params" "prep 6 $sql" "exec $rows" > "$app/client.out" 2>&1 || true
  cat "$app/client.out"
  [ "$(grep -c "^  row [0-9]*: status" "$app/client.out")" = 1 ] || fail "$dbms: not exactly one failure record"
  grep -q "^  row 2: status" "$app/client.out" || fail "$dbms: the record does not name row 2"
  # After the rollback: one execution a row, in the request's order (the failed row 2 included).
  ran=$(awk '/SQLEndTran ROLLBACK/ { after = 1; next } after && /^row 0: / { sub(/^row 0: /, ""); printf "%s ", $0 }' "$top/calls$n.log")
  if [ "$verb" = "UPDATE T6" ]; then want="a|10 b|11 c|12 d|13 e|14 f|15 "; else want="10|a 11|b 12|c 13|d 14|e 15|f "; fi
  [ "$ran" = "$want" ] || fail "$dbms: rows run after the rollback: $ran"
  dsn_app_stop_historian
  dsn_app_cleanup
  trap - EXIT
  echo "dsn_undone_arrays: $dbms: row 2 named, every other row run once"
done
