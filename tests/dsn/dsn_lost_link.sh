#!/usr/bin/env bash
# DSN_ARCV on a PostgreSQL server of the test's own that stops at once (an immediate shutdown,
# after which psqlODBC names the lost link by no connection state of its own) and starts again
# while the session is idle.
# 1. Instance 1, whose alias PLANT has status and message tags but no control tag: a 5-row "log "
#    EXEC is stored, the server restarts, then a 5-row EXEC every second. The first EXEC may find
#    the link lost: the alias goes fatal with the failure in its message tag, and the next request
#    reconnects it; at most one EXEC fails, and every row answered executed is in the table.
# 2. Instance 0, whose alias has its control tag: the sequence of tests/support/fatal_reopen.sh
#    (a session opened anew on a fatal alias gets a connection of its own).
#
#   bash tests/dsn/dsn_lost_link.sh BIN DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$1 app=$2
source "$root/tests/support/fault_pg.sh"
fault_pg_start dsn_lost_link
source "$root/tests/dsn/dsn_app.sh"
dsn_app_start_pg dsn-lost-link LINK 3 21
trap fault_pg_cleanup EXIT
# Instance 1's alias gets the alias tags, without the control tag.
python3 - "$app/archives.json" <<'PY'
import json, sys
path = sys.argv[1]
a = json.load(open(path))
for t in a["archives"]["PLANT/ct/dsnhist.ct"]["tables"]:
    if t["name"] == "ALIAS" and t["header"]["instance"] == 1:
        t["records"][0].update({"status_tag": "PLANT_STATUS", "message_tag": "PLANT_MESSAGE"})
json.dump(a, open(path, "w"), indent=2)
PY
"$bin/vq_ctbuild" build "$app/archives.json" -C "$app" >/dev/null
sql() { psql -X -q -t -A -h "$db_pg_socket_dir" -U vq -d postgres -c "$1"; }
sql "CREATE TABLE linklog (K INTEGER, V FLOAT, T CHAR(20))"
alias_status() { "$bin/vq_kernelctl" read 1:31 | awk '{print $3}'; }

start_instance() {
  (cd "$app" && exec "$bin/DSN_ARCV" -L 2 "$@") > "$app/historian$*.out" 2>&1 &
  historian=$!
  pids="$pids $historian"
  local tag=1:4${2:-0} _
  for _ in $(seq 400); do [ "$("$bin/vq_kernelctl" read "$tag" | awk '{print $3}')" = 1 ] && break; sleep 0.05; done
  [ "$("$bin/vq_kernelctl" read "$tag" | awk '{print $3}')" = 1 ] || fail "DSN_ARCV $* is not running"
}
stop_instance() {
  "$bin/vq_kernelctl" stop "$1" > /dev/null
  local code=0
  wait "$historian" || code=$?
  [ "$code" = 0 ] || fail "$1 exit code $code"
}

source "$root/tests/support/commit_lost.sh"
start_instance -U 1
txn_client IDLE LINK1 5:21 5:41 PLANT
txn_prep IDLE linklog
txn_exec IDLE 100
[ "$(tail -1 "$app/txn.log" | cut -d' ' -f4)" = 1 ] || fail "the first EXEC failed: $txn_reply"
fault_pg_crash
fault_pg_up
failed=0
for k in 110 120 130 140 150 160; do
  txn_exec IDLE "$k"
  if [ "$(tail -1 "$app/txn.log" | cut -d' ' -f4)" != 1 ]; then
    failed=$((failed + 1))
    # The failure that made the alias fatal, in its message tag.
    "$bin/vq_kernelctl" read 3:31 | grep -q 'DSN_ARCV1 ' || fail "the alias's message tag does not say why: $("$bin/vq_kernelctl" read 3:31)"
  fi
  sleep 1
done
echo "dsn_lost_link: $failed of 6 EXECs after the restart failed"
[ "$failed" -le 1 ] || fail "$failed EXECs failed after the server was back"
[ "$(alias_status)" = 10 ] || fail "the alias ends at $(alias_status)"
txn_comm IDLE
[ "$(txn_status)" = 0 ] || fail "the COMM failed: $txn_reply"
txn_close_all
stop_instance DSN_ARCV1

start_instance
txn_client A LINK2 5:22 5:40 PLANT
txn_client B LINK3 5:23 5:40 PLANT
source "$root/tests/support/fatal_reopen.sh"
pg_down() { db_postgres_down || fail "the server did not stop"; }
fatal_reopen_sequence A B PLANT linklog 1:31 pg_down fault_pg_up
sql "SELECT K FROM linklog ORDER BY K" > "$app/table"
txn_close_all
txn_check "$app/table" dsn_lost_link
stop_instance DSN_ARCV
echo "dsn_lost_link: the lost link made the alias fatal, and a new session got a connection of its own"
