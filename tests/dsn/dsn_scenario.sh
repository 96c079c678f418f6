#!/usr/bin/env bash
# DSN_ARCV end to end under the kernel server on one data source, driven by vq_client: OPEN, SCHM
# creating the tag-log table with its timestamp column, DESC, a "register " statement prepared by
# WATCHER, a "log " statement of LOGGER storing 100 rows in one EXEC of which one fails, WATCHER
# receiving the stored rows, a SELECT fetched, serial numbers, and the stop through the stop flag
# (exit code 0).
#
#   bash tests/dsn/dsn_scenario.sh BIN DIR CONNECTION
set -euo pipefail
bin=$1 app=$2 connection=$3
fail() { echo "dsn_scenario: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; cat "$app"/hist/PLANT/test/log/*.log >&2 2>/dev/null; exit 1; }
# Column names come back in the case the data source keeps them in.
expect() { grep -qiF -- "$2" "$1" || fail "expected \"$2\" in $(basename "$1")"; }
source "$(dirname "$0")/dsn_app.sh"
source "$(dirname "$0")/../support/scenario_rows.sh"
dsn_app_start dsn-scenario "$connection"
# A schema of the test's own whose time column is written "date" in lower case, keyed by its time.
python3 - "$app/archives.json" <<'PY'
import json, sys
path = sys.argv[1]
archives = json.load(open(path))
archives["archives"]["ct/dbschema.ct"]["tables"] += [
    {"layout": "schema", "name": "EVENTLOG", "header": {"schema": "EVENTLOG", "max_records": 0},
     "records": [{"role": 1, "column": "LOGTIME", "type": "date"},
                 {"role": 4, "column": "NOTE", "type": "char", "size": "20"}]},
    {"layout": "schema_index", "name": "EVENTLIX", "header": {"schema": "EVENTLOG"},
     "records": [{"columns": "LOGTIME", "number": 1, "unique": 1}]}]
json.dump(archives, open(path, "w"), indent=2)
PY
"$bin/vq_ctbuild" build "$app/archives.json" -C "$app" >/dev/null
dsn_app_start_historian

client() {  # client TASK REPLY-MAILBOX COMMAND...
  local task=$1 reply=$2
  shift 2
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task "$task" --reply "$reply" --historian 5:40 --alias PLANT --timeout 30 "${args[@]}"
}

# A table of this run's own: the servers are shared by the tests.
table=TL$$
client LOGGER 5:2 "schm TAGLOG $table" "desc $table" > "$app/create.out" 2>&1 || true
cat "$app/create.out"
expect "$app/create.out" "SCHM: status 0"
expect "$app/create.out" "DESC: status 1"

# Times of one day with milliseconds, through a table that SCHM made from the lower-case schema:
# each is stored and read back exact, none refused as a duplicate of another of its day.
events=EV$$
client LOGGER 5:2 "schm EVENTLOG $events" "params text:24,text:21" \
  "prep 3 insert into $events (LOGTIME, NOTE) values (?, ?)" \
  "exec 20261214080001238 'a' | 20261214080002907 'b' | 20261214235959999 'c'" "params" \
  "dsql select LOGTIME, NOTE from $events order by LOGTIME" \
  "prep 10 select LOGTIME, NOTE from $events order by LOGTIME" "exec" "fetch 10" > "$app/events.out" 2>&1 || true
cat "$app/events.out"
expect "$app/events.out" "SCHM: status 0"
grep -q "^  row [0-9]*: status" "$app/events.out" && fail "a time of the event log was refused"
for t in 20261214080001238 20261214080002907 20261214235959999; do expect "$app/events.out" "LOGTIME='$t'"; done

# A note longer than its column fails its own row only: the rows beside it are stored and read back.
# The client declares the note wider than the column, so that it sends the whole text.
# events_exec OUT PARAMS PREP EXEC: one EXEC on the event log, then its rows of 2026-12-15 read back.
events_exec() {
  local select="select LOGTIME, NOTE from $events where LOGTIME > '2026-12-15' order by LOGTIME"
  client LOGGER 5:2 "params $2" "prep 3 $3" "exec $4" "params" "dsql $select" "prep 10 $select" "exec" "fetch 10" \
    > "$app/$1" 2>&1 || true
  cat "$app/$1"
}
long=$(printf 'N%.0s' $(seq 30))
events_exec long.out "text:24,text:40" "insert into $events (LOGTIME, NOTE) values (?, ?)" \
  "20261215080000001 'before' | 20261215080000002 '$long' | 20261215080000003 'after'"
[ "$(grep -c "^  row [0-9]*: status" "$app/long.out")" = 1 ] || fail "not exactly one failure record for the long note"
expect "$app/long.out" "  row 1: status 17"
expect "$app/long.out" "NOTE='before'"
expect "$app/long.out" "NOTE='after'"
grep -q "NNNNN" "$app/long.out" && fail "the long note was stored"

# An UPDATE of three rows whose middle one touches nothing: its record names that row, never a row
# that was stored, and the rows beside it are updated once.
events_exec update.out "text:21,text:24" "update $events set NOTE = ? where LOGTIME = ?" \
  "'before2' 20261215080000001 | 'none' 20261215090000000 | 'after2' 20261215080000003"
[ "$(grep -c "^  row [0-9]*: status" "$app/update.out")" = 1 ] || fail "not exactly one failure record for the update"
expect "$app/update.out" "  row 1: status 8"
expect "$app/update.out" "NOTE='before2'"
expect "$app/update.out" "NOTE='after2'"

scenario_watch "$app/watcher.out" client WATCHER 5:3
pids="$historian $watcher"

# 100 rows, the 50th a copy of the first, which the unique index on (TAGNAME, LOGTIME) refuses.
row() { printf "'TAG%03d' 202612140830%02d%03d %d.5" "$1" $(($1 % 60)) "$1" "$1"; }
scenario_rows
client LOGGER 5:2 \
  "params text:17,text:24,float" \
  "prep 100 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" \
  "exec $rows" \
  "params" \
  "dsql select TAGNAME, LOGTIME, TAGVALUE from $table where TAGVALUE > 98 order by TAGNAME" \
  "prep 10 select TAGNAME, LOGTIME, TAGVALUE from $table where TAGVALUE > 98 order by TAGNAME" \
  "exec" "fetch 10" \
  "dsql select count(*) from $table" "prep 1 select count(*) from $table" "exec" "fetch 1" \
  "suid $table BATCH 1000 10" "nxid $table BATCH" "nxid $table BATCH" "rdid $table BATCH" > "$app/logger.out" 2>&1 || true
cat "$app/logger.out"
# One failure record, naming the duplicate row 49, and the table holds the other 99 rows.
grep -q "^EXEC: status 19 HSDUPLICATE" "$app/logger.out" || fail "the duplicate row is not reported"
[ "$(grep -c "^  row [0-9]*: status" "$app/logger.out")" = 1 ] || fail "not exactly one failure record"
grep -q "^  row 49: status 19 HSDUPLICATE" "$app/logger.out" || fail "the failure record does not name row 49"
grep -Eiq "^  [a-z_()*]+='99'" "$app/logger.out" || fail "the table does not hold the 99 rows stored"
expect "$app/logger.out" "TAGNAME='TAG099'"
expect "$app/logger.out" "TAGNAME='TAG100'"
expect "$app/logger.out" "value 1010"
expect "$app/logger.out" "value 1020"

wait "$watcher" || true
pids=$historian
cat "$app/watcher.out"
expect "$app/watcher.out" "PUSHED: statement"
expect "$app/watcher.out" "TAGNAME='TAG100' LOGTIME='20261214083040100'"

dsn_app_stop_historian
echo "dsn_scenario: every step gave the expected reply"
