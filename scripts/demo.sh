#!/usr/bin/env bash
# The main job, end to end, on one of the historians: installs what is missing, builds the
# programs, writes a sample application (kernel configuration, task, global and schema archives
# made with the CT builder), starts what the historian's database needs, the kernel server and the
# historian under it, and drives real sessions with the client: SCHM creates a table and its unique
# index from the schema archive, a "register " statement is prepared by one client, "log "
# statements of another store rows and the first receives them, a SELECT with WHERE and ORDER BY
# fetches them, serial numbers are handed out, the historian is stopped through its stop flag and
# exits with 0, its log is shown and the table is read back by an outside reader.
#
#   bash scripts/demo.sh [xbs|dsn|oci|tds] [--bin DIR] [--dir DIR]
#
#   xbs  XBS_ARCV on a database directory of dBASE IV files (the default); the application in demo/,
#        its files read back by python3-dbfread and XBase::Index
#   dsn  DSN_ARCV through psqlODBC on a private PostgreSQL server; in demo-dsn/
#   oci  OCI_ARCV through the OCI layer on a private PostgreSQL server (the layer's schema installed,
#        the alias's Oracle user VQHIST made with a password of the run's own); in demo-oci/
#   tds  TDS_ARCV on a vq_tds_server of its own; in demo-tds/
#
# For dsn, oci and tds the directory holds the application in app/ and the database server's files
# in servers/ (a private PostgreSQL server lives in a directory of its own under /tmp when its user
# cannot enter the checkout, as in a home of mode 0700). Every server the demo starts is stopped
# and its files removed when it ends, also when it fails.
#
# --bin runs programs already built there (the end-to-end tests do), --dir writes the demo's
# directory elsewhere: into a new or empty directory, or one that the demo or a sample application
# script wrote before (a directory holding anything else is refused, not emptied). Every step is
# checked: the script fails when a reply is not the one expected.
set -euo pipefail
source "$(dirname "$0")/app_dir.sh"
usage="usage: bash scripts/demo.sh [xbs|dsn|oci|tds] [--bin DIR] [--dir DIR]"
kind=xbs bin= demo=
case "${1:-}" in xbs | dsn | oci | tds) kind=$1; shift ;; esac
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; bin=$(app_dir_absolute "$2"); shift 2 ;;
    --dir) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; demo=$(app_dir_absolute "$2"); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
top=$(pwd)

# What differs between the historians: the program, its status tag and request mailbox, the other
# programs it needs, and the demo's directory.
# The thousandths of a second that the database keeps of the times 08:30:00.125, 08:30:15.250 and
# 12:00:00.500 that LOGGER stores: XBS_ARCV's DATE column and PostgreSQL's timestamp keep them all,
# Oracle's DATE (the OCI layer's too) keeps whole seconds, Sybase's datetime 1/300 s.
case "$kind" in
  xbs) program=XBS_ARCV status_tag=1:20 mailbox=5:1 needs=() ms=(125 250 500) ;;
  dsn) program=DSN_ARCV status_tag=1:40 mailbox=5:40 needs=() ms=(125 250 500) ;;
  oci) program=OCI_ARCV status_tag=1:40 mailbox=5:40 needs=(vq_oci_setup) ms=(000 000 000) ;;
  tds) program=TDS_ARCV status_tag=1:40 mailbox=5:40 needs=(vq_tds_server) ms=(123 250 500) ;;
esac
# The three rows as a fetch prints them.
row_a="TAGNAME='FIC101.PV' LOGTIME='20261214083000${ms[0]}' TAGVALUE='12.5'"
row_b="TAGNAME='FIC101.PV' LOGTIME='20261214083015${ms[1]}' TAGVALUE='13.25'"
row_c="TAGNAME='TIC204.PV' LOGTIME='20261215120000${ms[2]}' TAGVALUE='81'"
if [ -z "$demo" ]; then
  demo=$top/demo
  [ "$kind" = xbs ] || demo=$top/demo-$kind
fi

if [ -z "$bin" ]; then
  bash scripts/install-deps.sh
  # A build of its own, without the sanitizers of the test build.
  build=${BUILD_DIR:-build/demo}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target "$program" vq_kernel_server vq_kernelctl vq_ctbuild vq_client "${needs[@]}"
  bin=$top/$build/bin
fi

server_pid= historian_pid= watcher_pid= tds_pid_file=
# The vq_tds_server that tds_sample_app.sh started is no child of the demo: it is stopped by its
# pid file and waited for until it is gone.
stop_tds_server() {
  [ -n "$tds_pid_file" ] && [ -f "$tds_pid_file" ] || return 0
  local pid
  pid=$(cat "$tds_pid_file")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -f "$tds_pid_file"
}
cleanup() {
  for p in $watcher_pid $historian_pid $server_pid; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  stop_tds_server
  ! declare -F db_stop_servers >/dev/null || db_stop_servers
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
fail() { echo "demo: $*" >&2; exit 1; }
# expect FILE TEXT: the output holds the text (a fixed string; column names in any case, as
# PostgreSQL gives them in lower case).
expect() { grep -qiF -- "$2" "$1" || fail "expected \"$2\" in $(basename "$1")"; }
# line_is FILE N TEXT: line N of the file is the text.
line_is() { sed -n "$2p" "$1" | grep -qixF -- "$3"; }
# A password of this run's own for the private server's Oracle user.
run_password() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }

# The outside readers are steps the demo checks like any other: one that cannot run fails it,
# before anything is started (with --bin nothing installs them).
if [ "$kind" = xbs ]; then
  /usr/bin/python3 -c "import dbfread" 2>/dev/null ||
    fail "the outside dBASE reader cannot run: install python3-dbfread (bash scripts/install-deps.sh does)"
  command -v index_dump >/dev/null ||
    fail "the outside index reader index_dump cannot run: install libdbd-xbase-perl (bash scripts/install-deps.sh does)"
fi

historian_env=()
if [ "$kind" = xbs ]; then
  app=$demo
  bash scripts/sample_app.sh "$app" "$bin"
else
  app_dir_claim "$demo"
  app=$demo/app
  mkdir -p "$demo/servers"
  case "$kind" in
    dsn)
      step "a private PostgreSQL server, reached through psqlODBC"
      source scripts/db_servers.sh
      db_start_postgres "$demo/servers"
      db_odbc_exports
      [ -n "${VQ_ODBC_PG:-}" ] || fail "no psqlODBC driver (odbc-postgresql)"
      echo "connection string: $VQ_ODBC_PG"
      VQ_DSN_CONNECTION=$VQ_ODBC_PG bash scripts/dsn_sample_app.sh "$app" "$bin"
      ;;
    oci)
      step "a private PostgreSQL server with the OCI layer's schema and the Oracle user VQHIST"
      source scripts/db_servers.sh
      db_start_postgres "$demo/servers"
      db_oci_exports
      "$bin/vq_oci_setup" install
      export VQ_OCI_APP_USER=VQHIST VQ_OCI_APP_PASSWORD
      VQ_OCI_APP_PASSWORD=$(run_password)
      printf '%s\n' "$VQ_OCI_APP_PASSWORD" | "$bin/vq_oci_setup" create-user "$VQ_OCI_APP_USER"
      bash scripts/oci_sample_app.sh "$app" "$bin" VQTEST
      historian_env=(VQ_OCI_NAMES="$app/oci_names")
      ;;
    tds)
      step "a vq_tds_server of the application's own"
      tds_pid_file=$app/tds/server.pid
      bash scripts/tds_sample_app.sh "$app" "$bin"
      export FREETDSCONF=$app/tds/freetds.conf
      ;;
  esac
fi

export VQKERNEL_SEGMENT=/vq-demo-$$
# Where the historian keeps its daily log: $VQAPP/$VQNAME/$VQDOMAIN/$VQUSER/log.
export VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=demo

client() {  # client TASK REPLY-MAILBOX COMMAND...
  local task=$1 reply=$2
  shift 2
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task "$task" --reply "$reply" --historian "$mailbox" --alias PLANT --timeout 20 "${args[@]}"
}

step "kernel server"
"$bin/vq_kernel_server" --config "$app/kernel.json" > "$app/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 200); do grep -q ready "$app/server.out" 2>/dev/null && break; sleep 0.05; done
cat "$app/server.out"

step "$program, options from the kernel's argument text"
(cd "$app" && exec env "${historian_env[@]}" "$bin/$program") > "$app/historian.out" 2>&1 &
historian_pid=$!
status_of() { "$bin/vq_kernelctl" read "$status_tag" | awk '{print $3}'; }
for _ in $(seq 400); do [ "$(status_of)" = 1 ] && break; sleep 0.05; done
"$bin/vq_kernelctl" tasks
"$bin/vq_kernelctl" read "$status_tag"
[ "$(status_of)" = 1 ] || { cat "$app/historian.out"; fail "$program is not running"; }

step "LOGGER: SCHM creates TAGLOG from the schema archive, with its unique index on (TAGNAME, LOGTIME)"
client LOGGER 5:2 "schm TAGLOG TAGLOG" "desc TAGLOG" "uniq TAGLOG" | tee "$app/create.out"
expect "$app/create.out" "SCHM: status 0"
expect "$app/create.out" "TAGVALUE    type 2"

step "WATCHER: a \"register \" statement on TAGLOG, then waiting for rows"
client WATCHER 5:3 \
  "dsql select TAGNAME, LOGTIME, TAGVALUE from TAGLOG" \
  "prep register rows of TAGLOG TAGNAME, LOGTIME, TAGVALUE" \
  "wait 1" > "$app/watcher.out" 2>&1 &
watcher_pid=$!
for _ in $(seq 400); do grep -q "^PREP" "$app/watcher.out" 2>/dev/null && break; sleep 0.05; done
cat "$app/watcher.out"
expect "$app/watcher.out" "statement kind 2"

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
  "suid TAGLOG BATCH 1000 10" "nxid TAGLOG BATCH" "nxid TAGLOG BATCH" | tee "$app/logger.out"
expect "$app/logger.out" "$row_c"
# Two values of one tag on one day, each with its time of day, in the unique index's order.
grep -A2 "^  2 rows" "$app/logger.out" | tail -2 > "$app/one_tag.out"
line_is "$app/one_tag.out" 1 "  $row_a" && line_is "$app/one_tag.out" 2 "  $row_b" ||
  fail "the two values of FIC101.PV on 2026-12-14 are not fetched in time order"
expect "$app/logger.out" "value 1020"

step "WATCHER: the rows pushed to it"
wait "$watcher_pid" || true
watcher_pid=
cat "$app/watcher.out"
expect "$app/watcher.out" "3 rows"
# Pushed rows are the rows as LOGGER sent them (a CHAR parameter blank-padded on OCI_ARCV).
grep -iqE "TAGNAME='FIC101.PV *' LOGTIME='20261214083000125' TAGVALUE='12.5'" "$app/watcher.out" ||
  fail "WATCHER was not sent the row of FIC101.PV at 08:30:00.125"

step "stop through the stop flag"
"$bin/vq_kernelctl" stop "$program"
set +e
wait "$historian_pid"
code=$?
set -e
historian_pid=
"$bin/vq_kernelctl" read "$status_tag"
echo "$program exit code: $code"
[ -s "$app/historian.out" ] && cat "$app/historian.out"

step "its log"
cat "$app"/hist/PLANT/demo/log/*.log 2>/dev/null || echo "(no log file)"

case "$kind" in
  xbs)
    step "the database directory, and TAGLOG and its unique tag read back by outside readers"
    ls -l "$app/db/plant"
    /usr/bin/python3 - "$app/db/plant/TAGLOG.cdb" <<'PY' | tee "$app/taglog_rows.out"
import sys, dbfread
for r in dbfread.DBF(sys.argv[1]):
    print(dict(r))
PY
    # Other readers take the first 8 places of the date field as the date.
    expect "$app/taglog_rows.out" "'LOGTIME': datetime.date(2026, 12, 14), 'TAGNAME': 'FIC101.PV', 'TAGVALUE': 12.5"
    # XBase::Index lists the unique tag's keys: the tag name, then each date with its time of day.
    index_dump --tag TAGLOG_1 "$app/db/plant/TAGLOG.mdx" | tee "$app/taglog_keys.out"
    expect "$app/taglog_keys.out" "FIC101.PV       20261214083000125"
    expect "$app/taglog_keys.out" "FIC101.PV       20261214083015250"
    ;;
  dsn | oci)
    step "TAGLOG read back by PostgreSQL's own client"
    table=taglog
    [ "$kind" = dsn ] || table=vqhist.taglog  # the Oracle user's own schema
    psql -h "$db_pg_socket_dir" -U vq -d postgres -X -A -t \
      -c "select rtrim(tagname), logtime, tagvalue from $table order by tagname, logtime" | tee "$app/taglog_rows.out"
    expect "$app/taglog_rows.out" "FIC101.PV|2026-12-14 08:30:00"
    ;;
  tds)
    step "TAGLOG read back from vq_tds_server's SQLite file"
    /usr/bin/python3 - "$app/tds/vqdb.db" <<'PY' | tee "$app/taglog_rows.out"
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
for row in db.execute("select rtrim(TAGNAME), LOGTIME, TAGVALUE from TAGLOG order by TAGNAME, LOGTIME"):
    print("|".join(str(v) for v in row))
PY
    expect "$app/taglog_rows.out" "FIC101.PV|"
    ;;
esac

step "stop the kernel server and the database server"
kill "$server_pid"
wait "$server_pid" || true
server_pid=
stop_tds_server
! declare -F db_stop_servers >/dev/null || db_stop_servers
[ "$code" = 0 ] || fail "$program exit code $code"
echo "demo: every step gave the expected reply"
