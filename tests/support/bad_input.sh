# Sourced by the bad-input tests of the historians: the table of bad requests that every historian
# answers alike, run against one historian whose caller gives the database's own words. Each case
# runs in a vq_client of its own, then a good request on a new session of the same client shows that
# the historian still serves; the table holds exactly the good rows sent beside the bad ones, once.
#
# Needs $app, a fail function, a client function (client COMMAND...: one vq_client process running
# the commands in turn on a session of the alias under test) and:
#   bad_input_program      the historian's program name, for the messages
#   bad_input_alias        the alias that the client opens
#   bad_input_table        the table that the cases write (made by bad_input_create_table)
#   bad_input_want[NAME]   for each case of the shared table whose reply carries the database's words
#                          (its number or SQLSTATE and text): the reply line it must give (an ERE)
# Functions: bad_input_create_table (makes bad_input_table), bad_input_shared_cases (the shared table, into the array bad_input_cases), bad_input_run
# CASE... (cases "name|wanted reply or =|command|..."; "=" takes bad_input_want[name]),
# bad_input_date_digits [LENGTH...], bad_input_impossible_dates [LENGTH...], bad_input_check_stored.
#   bad_input_bad_date     the reply to a date that is refused (an ERE; the bad-date text unless set)

# A reply text can run over several lines (the database's text, then its code): one a line.
bad_input_flatten() { awk 'NR > 1 && /^([A-Z]{4}( failed)?: |  )/ { printf "\n" } { printf "%s ", $0 } END { printf "\n" }'; }

# The cases' table, made by SCHM from the TAGLOG schema.
bad_input_create_table() {
  client "schm TAGLOG $bad_input_table" > "$app/create.out" 2>&1 || true
  grep -q "^SCHM: status 0" "$app/create.out" || { cat "$app/create.out"; fail "the table was not created"; }
}

bad_input_row() { printf "'%s' 202612140830%02d000 %s" "$1" "$2" "$3"; }

bad_input_shared_cases() {
  local table=$bad_input_table long
  long=$(printf 'A%.0s' $(seq 40))
  local log_prep=("params text:17,text:24,float" "prep 10 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)")
  local wide_prep=("params text:40,text:24,float" "prep 10 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)")
  local text_prep=("params text:17,text:24,text:10" "prep 10 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)")
  local row=bad_input_row
  # name | the reply line it must give (status and a word of its text), "=" for the database's | commands
  bad_input_cases=(
    "session slot never used|^DESC: status 11 .*[(]11,0[)] Handle |on 999 desc $table"
    "session handle never given|^DESC: status 11 .*[(]11,0[)] Handle |on 65537 desc $table"
    "statement handle never given (EXEC)|^EXEC: status 12 .*not valid|exec 65537"
    "statement handle never given (FTCH)|^FTCH: status 12 .*not valid|fetch 10 65537"
    "statement handle never given (CLST)|^CLST: status 12 .*not valid|clst 65537"
    "DESC one byte short|^DESC: status 18 .*malformed|short desc $table"
    "DESC one byte long|^DESC: status 18 .*malformed|long desc $table"
    "DSQL one byte short|^DSQL: status 18 .*malformed|short dsql select TAGNAME from $table"
    "PREP one byte long|^PREP: status 18 .*malformed|long prep select TAGNAME from $table"
    "OPEN one byte short|^OPEN: status 18 .*malformed|short open $bad_input_alias"
    "OPEN one byte long|^OPEN: status 18 .*malformed|long open $bad_input_alias"
    "EXEC one byte short|^EXEC: status 18 .*malformed|${log_prep[0]}|${log_prep[1]}|short exec $($row BAD01 1 1.5)"
    "EXEC one byte long|^EXEC: status 18 .*malformed|${log_prep[0]}|${log_prep[1]}|long exec $($row BAD02 2 2.5)"
    "OPEN of an unknown alias|^OPEN failed: status 9 .*NOSUCH|open NOSUCH"
    "OPEN of an alias of 40|^OPEN failed: status 9 .*$long|open $long"
    "DESC of a table of 40|=|desc T$long"
    "DESC of a missing table|=|desc NOSUCHTABLE"
    "a table name that is no identifier (DESC)|=|desc TAG-LOG"
    "a table name that is no identifier (UNIQ)|=|uniq TAG;LOG"
    "a text where a number goes|=|${text_prep[0]}|${text_prep[1]}|exec $($row GOOD1 3 "'1.5'") | $($row BAD03 4 "'abc'") | $($row GOOD2 5 "'2.5'")"
    "a date the display format refuses|^EXEC: status 17 .*Invalid date|${log_prep[0]}|${log_prep[1]}|exec $($row GOOD3 6 3.5) | 'BAD04' notadate 4.5 | 'BAD05' 20261399999999000 5.5 | $($row GOOD4 7 6.5)"
    "a text longer than its column|^EXEC: status 17 .*longer than its column|${wide_prep[0]}|${wide_prep[1]}|exec $($row GOOD9 9 9.5) | $($row TOOLONGTAGNAMEXXXXXXXXXXXX 9 9.5)"
    "a text longer than its column in the middle row|^EXEC: status 17 .*Row 1: the text of parameter 1 is longer than its column of 16 characters|${wide_prep[0]}|${wide_prep[1]}|exec $($row GOOD6 10 10.5) | $($row TOOLONGTAGNAMEXXXXXXXXXXXX 10 11.5) | $($row GOOD7 11 12.5)"
    "a duplicate row|^EXEC: status 19 |${log_prep[0]}|${log_prep[1]}|exec $($row GOOD5 8 7.5) | $($row GOOD1 3 8.5)"
    "a PREP on a missing table|=|prep 10 select TAGNAME from NOSUCHTABLE"
    "a missing column|=|prep select NOSUCH from $table"
    "a syntax error (DSQL)|=|dsql select from where"
    "a syntax error (EXEC)|=|prep 10 selec TAGNAME frm $table|exec"
  )
}

bad_input_run() {
  local c name want
  for c in "$@"; do
    local parts=()
    IFS='|' read -r -a parts <<< "$c"
    name=${parts[0]} want=${parts[1]}
    if [ "$want" = "=" ]; then
      want=${bad_input_want[$name]:-}
      [ -n "$want" ] || fail "$name: no wanted reply given for $bad_input_program"
    fi
    # The rows of one EXEC are split by '|' too: join what follows an exec.
    local joined=() part
    for part in "${parts[@]:2}"; do
      if [ ${#joined[@]} -gt 0 ] && [[ ${joined[-1]} == *exec* ]] && [[ $part != params* && $part != prep* ]]; then
        joined[-1]+=" |$part"
      else
        joined+=("$part")
      fi
    done
    # Then a good request on a session of its own: the historian still serves.
    client "${joined[@]}" "open $bad_input_alias" "desc $bad_input_table" 2>&1 | bad_input_flatten > "$app/case.out" || true
    grep -Eq -- "$want" "$app/case.out" || { cat "$app/case.out"; fail "$name: no reply matching \"$want\""; }
    [ "$(grep -E '^[A-Z]{4}: status' "$app/case.out" | grep -v '^CLOS' | tail -1 | cut -d, -f1)" = "DESC: status 1 HS_SUCCY" ] ||
      { cat "$app/case.out"; fail "$name: $bad_input_program did not answer the next request"; }
    echo "$bad_input_program bad input: $name: $(grep -E -m1 -- "$want" "$app/case.out")"
  done
}

# Date texts of 0 to 18 digits: stored when they stop after a whole field of the display format
# (8, 10, 12, 14 or 17 digits, or the lengths given: bad_input_date_digits [LENGTH...]), else
# refused with the bad-date error. The stored ones are removed again, so that
# bad_input_check_stored sees only the rows of the cases.
bad_input_date_digits() {
  local table=$bad_input_table digits=202612160900001234 n want stored=" ${*:-8 10 12 14 17} "
  for n in $(seq 0 18); do
    if [[ $stored == *" $n "* ]]; then want="^EXEC: status 1 HS_SUCCY"; else want=${bad_input_bad_date:-^EXEC: status 17 .*Invalid date}; fi
    client "params text:17,text:24,float" "prep 10 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" \
      "exec 'DIGITS$n' '${digits:0:n}' $n" 2>&1 | bad_input_flatten > "$app/case.out" || true
    grep -Eq -- "$want" "$app/case.out" || { cat "$app/case.out"; fail "$n date digits: no reply matching \"$want\""; }
  done
  client "prep 1 delete from $table where TAGNAME >= 'DIGITS' and TAGNAME < 'DIGITT'" "exec" > "$app/digits.out" 2>&1 || true
  grep -q "^EXEC: status 1 " "$app/digits.out" || { cat "$app/digits.out"; fail "the date rows were not removed"; }
  echo "$bad_input_program bad input: date texts of 0 to 18 digits:${stored% } stored, the others refused"
}

# Dates that do not exist (February 30, February 29 of a common year, April 31, month 13, day 0, hour
# 24, minute 60, second 60) in each form of bad_input_date_digits (the lengths given, else 8, 10,
# 12, 14 and 17 digits) that reaches their impossible field: one EXEC a form, the impossible rows
# between a date that exists before and after them. Each impossible row gets a failure record
# matching bad_input_bad_date_row (an ERE; "status 17" unless set) and the reply the bad-date error
# (bad_input_bad_date); read back, the table holds the dates that exist as written (the fields
# that a form leaves out are 0; their milliseconds are 0, which every database keeps), and none of
# the others as any time at all. The rows are removed again.
bad_input_impossible_dates() {
  local table=$bad_input_table lengths=${*:-8 10 12 14 17} n i
  local row_want=${bad_input_bad_date_row:-status 17 } want=${bad_input_bad_date:-^EXEC: status 17 .*Invalid date}
  # the 14 digits | how many digits reach the field that does not exist
  local impossible=(20260230120000:8 20260229120000:8 20260431120000:8 20261301120000:6 20261200120000:8
    20261214246000:10 20261214236000:12 20261214235960:14)
  local before=20240229123456000 after=20261231235959000 stored_want=""
  for n in $lengths; do
    local rows="'DT${n}A' '${before:0:n}' 1" bad=()
    for i in "${!impossible[@]}"; do
      local digits=${impossible[i]%:*}000 reach=${impossible[i]#*:}
      [ "$n" -ge "$reach" ] || continue
      rows+=" | 'DT${n}X$i' '${digits:0:n}' 2"
      bad+=("${digits:0:n}")
    done
    rows+=" | 'DT${n}B' '${after:0:n}' 3"
    client "params text:17,text:24,float" "prep 12 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" \
      "exec $rows" 2>&1 | bad_input_flatten > "$app/case.out" || true
    grep -Eq -- "$want" "$app/case.out" || { cat "$app/case.out"; fail "impossible dates of $n digits: no reply matching \"$want\""; }
    for i in "${!bad[@]}"; do
      grep -Eq -- "^  row $((i + 1)): $row_want" "$app/case.out" ||
        { cat "$app/case.out"; fail "the impossible date ${bad[i]} (row $((i + 1))): no failure record matching \"$row_want\""; }
    done
    local pad=00000000000000000
    stored_want+="DT${n}A=${before:0:n}${pad:n} DT${n}B=${after:0:n}${pad:n} "
  done
  client "dsql select TAGNAME, LOGTIME from $table order by TAGNAME" \
    "prep 99 select TAGNAME, LOGTIME from $table where TAGNAME >= 'DT' and TAGNAME < 'DU' order by TAGNAME" \
    "exec" "fetch 99" > "$app/dates.out" 2>&1 || true
  local stored
  stored=$(grep -Eio "^  tagname='[A-Z0-9_]*' logtime='[0-9 :.-]*'" "$app/dates.out" |
    sed -E "s/^  tagname='([^']*)' logtime='([^']*)'/\1=\2/I" | sort | tr '\n' ' ')
  stored_want=$(printf '%s\n' $stored_want | sort | tr '\n' ' ')
  [ "$stored" = "$stored_want" ] || { cat "$app/dates.out"; fail "dates stored: \"$stored\", not \"$stored_want\""; }
  client "prep 1 delete from $table where TAGNAME >= 'DT' and TAGNAME < 'DU'" "exec" > "$app/dates.out" 2>&1 || true
  grep -q "^EXEC: status 1 " "$app/dates.out" || { cat "$app/dates.out"; fail "the date rows were not removed"; }
  echo "$bad_input_program bad input: impossible dates of $lengths digits refused for their rows; read back: $stored"
}

# Every good row sent beside the bad ones is stored, once (GOOD6, GOOD7 and GOOD9 beside a tag
# longer than its column).
bad_input_check_stored() {
  local table=$bad_input_table stored
  client "dsql select TAGNAME from $table order by TAGNAME" "prep 20 select TAGNAME from $table order by TAGNAME" \
    "exec" "fetch 20" > "$app/rows.out" 2>&1 || true
  stored=$(grep -Eio "^  tagname='[A-Z0-9]*" "$app/rows.out" | cut -d"'" -f2 | tr '\n' ' ')
  [ "$stored" = "GOOD1 GOOD2 GOOD3 GOOD4 GOOD5 GOOD6 GOOD7 GOOD9 " ] || { cat "$app/rows.out"; fail "stored rows: $stored"; }
}
