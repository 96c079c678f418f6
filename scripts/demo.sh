#!/usr/bin/env bash
# The main job, end to end: installs what is missing, builds the programs, writes a sample
# application into demo/ (kernel configuration, task, global and schema archives made with the CT
# builder, a database directory), starts the kernel server and XBS_ARCV under it, and drives real
# sessions with the client: SCHM creates a table and its unique index from the schema archive, a
# "register " statement is prepared by one client, "log " statements of another store rows and the
# first receives them, a SELECT with WHERE and ORDER BY fetches them, serial numbers are handed out,
# the historian is stopped through its stop flag and exits with 0, and its log and database files
# are shown.
#
#   bash scripts/demo.sh [--bin DIR] [--dir DIR]
#
# --bin runs programs already built there (the end-to-end test does), --dir writes the application
# elsewhere: into a new or empty directory, or one that the demo or a sample application script
# wrote before (a directory holding anything else is refused, not emptied). Every step is checked: the script fails when a reply is not the one expected.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
bin= demo=$top/demo
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$2; shift 2 ;;
    --dir) demo=$2; shift 2 ;;
    *) echo "usage: bash scripts/demo.sh [--bin DIR] [--dir DIR]" >&2; exit 2 ;;
  esac
done

if [ -z "$bin" ]; then
  bash scripts/install-deps.sh
  # A build of its own, without the sanitizers of the test build.
  build=${BUILD_DIR:-build/demo}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target XBS_ARCV vq_kernel_server vq_kernelctl vq_ctbuild vq_client
  bin=$top/$build/bin
fi

bash scripts/sample_app.sh "$demo" "$bin"

export VQKERNEL_SEGMENT=/vq-demo-$$
# Where the historian keeps its daily log: $VQAPP/$VQNAME/$VQDOMAIN/$VQUSER/log.
export VQAPP=$demo VQNAME=hist VQDOMAIN=PLANT VQUSER=demo

server_pid= historian_pid= watcher_pid=
cleanup() {
  for p in $watcher_pid $historian_pid $server_pid; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
fail() { echo "demo: $*" >&2; exit 1; }
# expect FILE TEXT: the output holds the text (a fixed string).
expect() { grep -qF -- "$2" "$1" || fail "expected \"$2\" in $(basename "$1")"; }
client() {  # client TASK REPLY-MAILBOX COMMAND...
  local task=$1 reply=$2
  shift 2
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task "$task" --reply "$reply" --historian 5:1 --alias PLANT --timeout 20 "${args[@]}"
}

step "kernel server"
"$bin/vq_kernel_server" --config "$demo/kernel.json" > "$demo/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 200); do grep -q ready "$demo/server.out" 2>/dev/null && break; sleep 0.05; done
cat "$demo/server.out"

step "XBS_ARCV, options from the kernel's argument text"
(cd "$demo" && exec "$bin/XBS_ARCV") > "$demo/historian.out" 2>&1 &
historian_pid=$!
status_of() { "$bin/vq_kernelctl" read 1:20 | awk '{print $3}'; }
for _ in $(seq 400); do [ "$(status_of)" = 1 ] && break; sleep 0.05; done
"$bin/vq_kernelctl" tasks
"$bin/vq_kernelctl" read 1:20 3:20
[ "$(status_of)" = 1 ] || fail "XBS_ARCV is not running"

step "LOGGER: SCHM creates TAGLOG from the schema archive, with its unique index on (TAGNAME, LOGTIME)"
client LOGGER 5:2 "schm TAGLOG TAGLOG" "desc TAGLOG" "uniq TAGLOG" | tee "$demo/create.out"
expect "$demo/create.out" "TAGVALUE    type 2"

step "WATCHER: a \"register \" statement on TAGLOG, then waiting for rows"
client WATCHER 5:3 \
  "dsql select TAGNAME, LOGTIME, TAGVALUE from TAGLOG" \
  "prep register rows of TAGLOG TAGNAME, LOGTIME, TAGVALUE" \
  "wait 1" > "$demo/watcher.out" 2>&1 &
watcher_pid=$!
for _ in $(seq 400); do grep -q "^PREP" "$demo/watcher.out" 2>/dev/null && break; sleep 0.05; done
cat "$demo/watcher.out"
expect "$demo/watcher.out" "statement kind 2"

step "LOGGER: \"log \" rows, a SELECT with WHERE and ORDER BY, serial numbers"
client LOGGER 5:2 \
  "params text:17,text:24,float" \
  "prep 100 log into TAGLOG (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" \
  "exec 'FIC101.PV' 20261214083015250 13.25 | 'TIC204.PV' 20261215120000500 81 | 'FIC101.PV' 20261214083000125 12.5" \
  "params" \
  "dsql select TAGNAME, LOGTIME, TAGVALUE from TAGLOG where TAGVALUE > 13 order by TAGNAME desc" \
  "prep 10 select TAGNAME, LOGTIME, TAGVALUE from TAGLOG where TAGVALUE > 13 order by TAGNAME desc" \
  "exec" "fetch 10" \
  "prep 11 select TAGNAME, LOGTIME, TAGVALUE from TAGLOG where TAGNAME = 'FIC101.PV' order by TAGNAME, LOGTIME" \
  "exec" "fetch 10" \
  "suid TAGLOG BATCH 1000 10" "nxid TAGLOG BATCH" "nxid TAGLOG BATCH" | tee "$demo/logger.out"
expect "$demo/logger.out" "TAGNAME='TIC204.PV' LOGTIME='20261215120000500' TAGVALUE='81'"
# Two values of one tag on one day, each with its time to the millisecond, in the unique index's order.
grep -A2 "^  2 rows" "$demo/logger.out" | tail -2 > "$demo/one_tag.out"
[ "$(sed -n 1p "$demo/one_tag.out")" = "  TAGNAME='FIC101.PV' LOGTIME='20261214083000125' TAGVALUE='12.5'" ] &&
  [ "$(sed -n 2p "$demo/one_tag.out")" = "  TAGNAME='FIC101.PV' LOGTIME='20261214083015250' TAGVALUE='13.25'" ] ||
  fail "the two values of FIC101.PV on 2026-12-14 are not fetched in time order"
expect "$demo/logger.out" "value 1020"

step "WATCHER: the rows pushed to it"
wait "$watcher_pid" || true
watcher_pid=
cat "$demo/watcher.out"
expect "$demo/watcher.out" "3 rows"
expect "$demo/watcher.out" "TAGNAME='FIC101.PV' LOGTIME='20261214083000125' TAGVALUE='12.5'"

step "stop through the stop flag"
"$bin/vq_kernelctl" stop XBS_ARCV
set +e
wait "$historian_pid"
code=$?
set -e
historian_pid=
"$bin/vq_kernelctl" read 1:20 3:20
echo "XBS_ARCV exit code: $code"
[ -s "$demo/historian.out" ] && cat "$demo/historian.out"

step "its log"
cat "$demo"/hist/PLANT/demo/log/*.log 2>/dev/null || echo "(no log file)"

step "the database directory, and TAGLOG and its unique tag read back by outside readers"
ls -l "$demo/db/plant"
if /usr/bin/python3 -c "import dbfread" 2>/dev/null; then
  /usr/bin/python3 - "$demo/db/plant/TAGLOG.cdb" <<'PY' | tee "$demo/taglog_rows.out"
import sys, dbfread
for r in dbfread.DBF(sys.argv[1]):
    print(dict(r))
PY
  # Other readers take the first 8 places of the date field as the date.
  expect "$demo/taglog_rows.out" "'LOGTIME': datetime.date(2026, 12, 14), 'TAGNAME': 'FIC101.PV', 'TAGVALUE': 12.5"
fi
if command -v index_dump >/dev/null; then
  # XBase::Index lists the unique tag's keys: the tag name, then each date with its time of day.
  index_dump --tag TAGLOG_1 "$demo/db/plant/TAGLOG.mdx" | tee "$demo/taglog_keys.out"
  expect "$demo/taglog_keys.out" "FIC101.PV       20261214083000125"
  expect "$demo/taglog_keys.out" "FIC101.PV       20261214083015250"
fi

step "stop the server"
kill "$server_pid"
wait "$server_pid" || true
server_pid=
[ "$code" = 0 ] || fail "XBS_ARCV exit code $code"
echo "demo: every step gave the expected reply"
