#!/usr/bin/env bash
# The row capacity a PREP may ask on PROGRAM: the most rows its descriptors hold, 32,767 where the
# descriptor keeps its row capacity in 16 bits (DSN_ARCV, OCI_ARCV, TDS_ARCV), 65,535, all the
# wire form carries, on XBS_ARCV. A capacity within the limit prepares and runs, for the result
# rows of a SELECT and the parameter rows of an INSERT alike; one past it is refused with
# HSMEMORY and a text that names the capacity asked, the limit and the program, never the bare
# "Historian out of memory" of a heap that ran out.
#
#   bash tests/programs/row_limit.sh BIN DIR PROGRAM
set -euo pipefail
bin=$1 app=$2 want_program=$3
fail() { echo "row_limit $want_program: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; program_log >&2; exit 1; }
source "$(dirname "$0")/program_app.sh"
case $want_program in
  XBS_ARCV) limit=65535 ;;
  DSN_ARCV | OCI_ARCV | TDS_ARCV) limit=32767 ;;
  *) fail "no such program" ;;
esac
program_app_start "$want_program"

# A table of this run's own: the servers are shared by the tests.
table=TR$$
client LOGGER 5:2 "schm TAGLOG $table" > "$app/create.out" 2>&1 || fail "no table: $(cat "$app/create.out")"
# capacity, the commands that prepare and run a statement of that capacity
cases=(
  "32767|prep 32767 select TAGNAME from $table|exec"
  "32768|prep 32768 select TAGNAME from $table|exec"
  "65535|prep 65535 select TAGNAME from $table|exec"
  "32767|params text:17,text:24,float|prep 32767 insert into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)|exec 'R32767' 20261214083000000 1.5"
  "32768|params text:17,text:24,float|prep 32768 insert into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)|exec 'R32768' 20261214083001000 2.5"
  "65535|params text:17,text:24,float|prep 65535 insert into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)|exec 'R65535' 20261214083002000 3.5"
)
failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r -a words <<< "$c"
  rows=${words[0]}
  client LOGGER 5:2 "${words[@]:1}" > "$app/case.out" 2>&1 || true
  if [ "$rows" -le "$limit" ]; then
    grep -qE "^PREP: status [01] .*" "$app/case.out" && grep -qE "^EXEC: status [01] " "$app/case.out" && ok=1 || ok=
  else
    text="A row capacity of $rows rows passes the limit of $limit rows a statement of $want_program holds"
    grep -qF "PREP: status 4 HSMEMORY, error 0, \"PREP(4,0) $text\"" "$app/case.out" && ok=1 || ok=
  fi
  if [ -z "$ok" ]; then
    echo "row_limit $want_program: ${words[*]:1}: with a limit of $limit rows:" >&2
    cat "$app/case.out" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] || fail "$failures cases failed"
program_app_stop
echo "row_limit $want_program: capacities up to $limit rows prepare and run, a larger one is refused naming the limit"
