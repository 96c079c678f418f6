# Sourced by the bad-input tests of the database historians: the table of bad requests that every
# historian answers alike, the words that differ by database, and the driver that sends each case
# from a vq_client of its own, then a good request, and holds the replies against the case.
#
# The test sets, before bad_input_cases:
#   table            the tag-log table the cases write into (made by "schm TAGLOG $table")
#   bi_missing_table the words of the reply to a DESC of a missing table (status 22)
#   bi_bad_number    the words of the reply to a text where a number goes (status 17)
#   bi_missing_column, bi_syntax   the same for a missing column (PREP) and a syntax error
#   bi_long_table    the reply line to a DESC of a table name of 41 characters (default: as for a
#                    missing table)
#   bi_syntax_request the request a statement with a syntax error fails at: EXEC (the default) where
#                    the database sees the statement first when it runs, PREP where it parses at once
#   bi_date_lengths  the digit counts of a date text that are stored (default "8 10 12 14 17")
#   bi_commit        "commit" where the rows of an EXEC are kept only once committed (default none)
# and defines client COMMAND... (one vq_client on alias PLANT, each command a -c) and fail TEXT.
# bad_input_run then runs every case of the array bi_cases, which the test may extend, each
# "name|reply line it must give (status and a word of its text)|command|command...".

# A reply text can run over several lines (the database's text, then its code): one a line.
bad_input_flatten() { awk 'NR > 1 && /^([A-Z]{4}( failed)?: |  )/ { printf "\n" } { printf "%s ", $0 } END { printf "\n" }'; }

bad_input_row() { printf "'%s' 202612140830%02d000 %s" "$1" "$2" "$3"; }

bad_input_cases() {
  local long row=bad_input_row
  long=$(printf 'A%.0s' $(seq 40))
  bi_log_prep=("params text:17,text:24,float" "prep 10 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)")
  bi_wide_prep=("params text:40,text:24,float" "prep 10 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)")
  local text_prep=("params text:17,text:24,text:10" "prep 10 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)")
  bi_cases=(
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
    "EXEC one byte short|^EXEC: status 18 .*malformed|${bi_log_prep[0]}|${bi_log_prep[1]}|short exec $($row BAD01 1 1.5)"
    "EXEC one byte long|^EXEC: status 18 .*malformed|${bi_log_prep[0]}|${bi_log_prep[1]}|long exec $($row BAD02 2 2.5)"
    "OPEN of an unknown alias|^OPEN failed: status 9 .*NOSUCH|open NOSUCH"
    "OPEN of an alias of 40|^OPEN failed: status 9 .*$long|open $long"
    "DESC of a table of 40|${bi_long_table:-^DESC: status 22 .*$bi_missing_table}|desc T$long"
    "DESC of a missing table|^DESC: status 22 .*$bi_missing_table|desc NOSUCHTABLE"
    "a text where a number goes|^EXEC: status 17 .*$bi_bad_number|${text_prep[0]}|${text_prep[1]}|exec $($row GOOD1 3 "'1.5'") | $($row BAD03 4 "'abc'") | $($row GOOD2 5 "'2.5'")"
    "a date the display format refuses|^EXEC: status 17 .*Invalid date|${bi_log_prep[0]}|${bi_log_prep[1]}|exec $($row GOOD3 6 3.5) | 'BAD04' notadate 4.5 | 'BAD05' 20261399999999000 5.5 | $($row GOOD4 7 6.5)"
    "a text longer than its column|^EXEC: status 18 .*longer than its column|${bi_wide_prep[0]}|${bi_wide_prep[1]}|exec $($row GOOD9 9 9.5) | $($row TOOLONGTAGNAMEXXXXXXXXXXXX 9 9.5)"
    "a duplicate row|^EXEC: status 19 |${bi_log_prep[0]}|${bi_log_prep[1]}|exec $($row GOOD5 8 7.5) | $($row GOOD1 3 8.5)"
    "a missing column|^PREP: status 23 .*$bi_missing_column|prep select NOSUCH from $table"
    "a syntax error (DSQL)|^DSQL: status 17 .*$bi_syntax|dsql select from where"
    "a syntax error (EXEC)|^${bi_syntax_request:-EXEC}: status 17 .*$bi_syntax|prep 10 selec TAGNAME frm $table|exec"
  )
}

# Each case from a client of its own, then a good request on a session of its own: the historian
# still serves.
bad_input_run() {
  local c name want part
  for c in "${bi_cases[@]}"; do
    local parts=() commands=() joined=()
    IFS='|' read -r -a parts <<< "$c"
    name=${parts[0]} want=${parts[1]}
    commands=("${parts[@]:2}")
    # The rows of one EXEC are split by '|' too: join what follows an exec.
    for part in "${commands[@]}"; do
      if [ ${#joined[@]} -gt 0 ] && [[ ${joined[-1]} == *exec* ]] && [[ $part != params* && $part != prep* ]]; then
        joined[-1]+=" |$part"
      else
        joined+=("$part")
      fi
    done
    client "${joined[@]}" ${bi_commit:-} "open PLANT" "desc $table" 2>&1 | bad_input_flatten > "$app/case.out" || true
    grep -Eq -- "$want" "$app/case.out" || { cat "$app/case.out"; fail "$name: no reply matching \"$want\""; }
    [ "$(grep -E '^[A-Z]{4}: status' "$app/case.out" | grep -v '^CLOS' | tail -1 | cut -d, -f1)" = "DESC: status 1 HS_SUCCY" ] ||
      { cat "$app/case.out"; fail "$name: the historian did not answer the next request"; }
    echo "bad_input: $name: $(grep -E -m1 -- "$want" "$app/case.out")"
  done
}

# Date texts of 0 to 18 digits: stored when they have one of the stored digit counts, else refused
# with the bad-date error. The stored ones are removed again, so that the check of the good rows
# stays as it is.
bad_input_date_digits() {
  local digits=202612160900001234 n want stored=" ${bi_date_lengths:-8 10 12 14 17} "
  for n in $(seq 0 18); do
    want="^EXEC: status 17 .*Invalid date"
    [[ $stored != *" $n "* ]] || want="^EXEC: status 1 HS_SUCCY"
    client "${bi_log_prep[@]}" "exec 'DIGITS$n' '${digits:0:n}' $n" ${bi_commit:-} 2>&1 | bad_input_flatten > "$app/case.out" || true
    grep -Eq -- "$want" "$app/case.out" || { cat "$app/case.out"; fail "$n date digits: no reply matching \"$want\""; }
  done
  client "prep 1 delete from $table where TAGNAME like 'DIGITS%'" "exec" ${bi_commit:-} > "$app/digits.out" 2>&1 || true
  echo "bad_input: date texts of 0 to 18 digits: those of${stored% } digits stored, the others refused"
}

# Every good row sent beside the bad ones is stored, once: bad_input_stored_rows "GOOD1 GOOD2 ...".
bad_input_stored_rows() {
  client "dsql select TAGNAME from $table order by TAGNAME" "prep 20 select TAGNAME from $table order by TAGNAME" \
    "exec" "fetch 20" > "$app/rows.out" 2>&1 || true
  local stored
  stored=$(grep -Eio "^  tagname='[A-Z0-9]*" "$app/rows.out" | cut -d"'" -f2 | tr '\n' ' ')
  [ "$stored" = "$1 " ] || { cat "$app/rows.out"; fail "stored rows: $stored"; }
}
