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

# A reply text can run over several lines (the driver's text, then its SQLSTATE): one a line.
flatten() { awk 'NR > 1 && /^([A-Z]{4}( failed)?: |  )/ { printf "\n" } { printf "%s ", $0 } END { printf "\n" }'; }

table=BI$$
client "schm TAGLOG $table" > "$app/create.out" 2>&1 || true
grep -q "^SCHM: status 0" "$app/create.out" || { cat "$app/create.out"; fail "the table was not created"; }

long=$(printf 'A%.0s' $(seq 40))
log_prep=("params text:17,text:24,float" "prep 10 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)")
wide_prep=("params text:40,text:24,float" "prep 10 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)")
text_prep=("params text:17,text:24,text:10" "prep 10 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)")
row() { printf "'%s' 202612140830%02d000 %s" "$1" "$2" "$3"; }

# name | the reply line it must give (status and a word of its text) | commands
cases=(
  "session slot never used|^DESC: status 11 .*[(]11,0[)] Handle |on 999 desc $table"
  "session handle never given|^DESC: status 11 .*[(]11,0[)] Handle |on 65537 desc $table"
  "statement handle never given (EXEC)|^EXEC: status 12 .*not valid|exec 65537"
  "statement handle never given (FTCH)|^FTCH: status 12 .*not valid|fetch 10 65537"
  "statement handle never given (CLST)|^CLST: status 12 .*not valid|clst 65537"
  "DESC one byte short|^DESC: status 18 .*malformed|short desc $table"
  "DESC one byte long|^DESC: status 18 .*malformed|long desc $table"
  "DSQL one byte short|^DSQL: status 18 .*malformed|short dsql select TAGNAME from $table"
  "PREP one byte long|^PREP: status 18 .*malformed|long prep select TAGNAME from $table"
  "OPEN one byte short|^OPEN: status 18 .*malformed|short open PLANT"
  "OPEN one byte long|^OPEN: status 18 .*malformed|long open PLANT"
  "EXEC one byte short|^EXEC: status 18 .*malformed|${log_prep[0]}|${log_prep[1]}|short exec $(row BAD01 1 1.5)"
  "EXEC one byte long|^EXEC: status 18 .*malformed|${log_prep[0]}|${log_prep[1]}|long exec $(row BAD02 2 2.5)"
  "OPEN of an unknown alias|^OPEN failed: status 9 .*NOSUCH|open NOSUCH"
  "OPEN of an alias of 40|^OPEN failed: status 9 .*$long|open $long"
  "DESC of a table of 40|^DESC: status 22 .*42P01|desc T$long"
  "DESC of a missing table|^DESC: status 22 .*42P01|desc NOSUCHTABLE"
  "a text where a number goes|^EXEC: status 17 .*22P02|${text_prep[0]}|${text_prep[1]}|exec $(row GOOD1 3 "'1.5'") | $(row BAD03 4 "'abc'") | $(row GOOD2 5 "'2.5'")"
  "a date the display format refuses|^EXEC: status 17 .*Invalid date|${log_prep[0]}|${log_prep[1]}|exec $(row GOOD3 6 3.5) | 'BAD04' notadate 4.5 | 'BAD05' 20261399999999000 5.5 | $(row GOOD4 7 6.5)"
  "a text longer than its column|^EXEC: status 18 .*longer than its column|${wide_prep[0]}|${wide_prep[1]}|exec $(row GOOD9 9 9.5) | $(row TOOLONGTAGNAMEXXXXXXXXXXXX 9 9.5)"
  "a duplicate row|^EXEC: status 19 |${log_prep[0]}|${log_prep[1]}|exec $(row GOOD5 8 7.5) | $(row GOOD1 3 8.5)"
  "a missing column|^PREP: status 23 .*42703|prep select NOSUCH from $table"
  "a syntax error (DSQL)|^DSQL: status 17 .*42601|dsql select from where"
  "a syntax error (EXEC)|^EXEC: status 17 .*42601|prep 10 selec TAGNAME frm $table|exec"
)
for c in "${cases[@]}"; do
  IFS='|' read -r -a parts <<< "$c"
  name=${parts[0]} want=${parts[1]}
  commands=("${parts[@]:2}")
  # The rows of one EXEC are split by '|' too: join what follows an exec.
  joined=()
  for part in "${commands[@]}"; do
    if [ ${#joined[@]} -gt 0 ] && [[ ${joined[-1]} == *exec* ]] && [[ $part != params* && $part != prep* ]]; then
      joined[-1]+=" |$part"
    else
      joined+=("$part")
    fi
  done
  # Then a good request on a session of its own: DSN_ARCV still serves.
  client "${joined[@]}" "open PLANT" "desc $table" 2>&1 | flatten > "$app/case.out" || true
  grep -Eq -- "$want" "$app/case.out" || { cat "$app/case.out"; fail "$name: no reply matching \"$want\""; }
  [ "$(grep -E '^[A-Z]{4}: status' "$app/case.out" | grep -v '^CLOS' | tail -1 | cut -d, -f1)" = "DESC: status 1 HS_SUCCY" ] ||
    { cat "$app/case.out"; fail "$name: DSN_ARCV did not answer the next request"; }
  echo "dsn_bad_input: $name: $(grep -E -m1 -- "$want" "$app/case.out")"
done

# Date texts of 0 to 18 digits: stored when they stop after a whole field of the display format
# (8, 10, 12, 14 or 17 digits), else refused with the bad-date error. The stored ones are removed
# again, so that the check of the good rows below stays as it is.
digits=202612160900001234
for n in $(seq 0 18); do
  case $n in 8 | 10 | 12 | 14 | 17) want="^EXEC: status 1 HS_SUCCY" ;; *) want="^EXEC: status 17 .*Invalid date" ;; esac
  client "${log_prep[@]}" "exec 'DIGITS$n' '${digits:0:n}' $n" 2>&1 | flatten > "$app/case.out" || true
  grep -Eq -- "$want" "$app/case.out" || { cat "$app/case.out"; fail "$n date digits: no reply matching \"$want\""; }
done
client "prep 1 delete from $table where TAGNAME like 'DIGITS%'" "exec" > "$app/digits.out" 2>&1 || true
echo "dsn_bad_input: date texts of 0 to 18 digits: 8, 10, 12, 14 and 17 stored, the others refused"

# Every good row sent beside the bad ones is stored, once (GOOD9 beside a tag longer than its column).
client "dsql select TAGNAME from $table order by TAGNAME" "prep 20 select TAGNAME from $table order by TAGNAME" \
  "exec" "fetch 20" > "$app/rows.out" 2>&1 || true
stored=$(grep -Eio "^  tagname='[A-Z0-9]*" "$app/rows.out" | cut -d"'" -f2 | tr '\n' ' ')
[ "$stored" = "GOOD1 GOOD2 GOOD3 GOOD4 GOOD5 GOOD9 " ] || { cat "$app/rows.out"; fail "stored rows: $stored"; }

dsn_app_stop_historian
echo "dsn_bad_input: every case was refused clearly and the good rows are stored once"
