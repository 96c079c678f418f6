#!/usr/bin/env bash
# OCI_ARCV through a restart of its PostgreSQL server: a server of the test's own with the OCI
# layer's setup, OCI_ARCV on it and three clients logging rows (one or three per EXEC, each EXEC
# committed), every row with a key of its own. The server is stopped (fast shutdown) while they log
# and started again. Then: the alias was marked fatal and reconnected (the reconnect line in the
# log), every client got error replies while the server was down and stored rows again after it came
# back, and the table holds every row whose reply said stored exactly once and no row never sent.
# Then two sessions keep rows uncommitted across a server that stops at once
# (tests/support/commit_lost.sh), one fails an NXID amid the other's open rows, and one meets the
# lost link first while the other's rows are open: every row whose COMM answered success is in the
# table once, and the session whose rows were lost hears it at its next EXEC. Last, on the alias
# LINKED, which keeps its control tag, a session opened anew on the fatal alias gets a login of its
# own (tests/support/fatal_reopen.sh).
#
#   bash tests/oci/oci_fault.sh BIN DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$1 app=$2
source "$root/tests/support/fault_pg.sh"
fault_pg_start oci_fault
db_oci_exports
export VQ_OCI_APP_USER=faulty VQ_OCI_APP_PASSWORD=Fault_pw1
"$bin/vq_oci_setup" install >/dev/null || fail "the layer's setup failed"
echo "$VQ_OCI_APP_PASSWORD" | "$bin/vq_oci_setup" create-user "$VQ_OCI_APP_USER" >/dev/null || fail "no user"
sql() { psql -X -q -t -A -h "$db_pg_socket_dir" -U vq -d postgres -c "$1"; }
# No unique key: a row stored twice must show.
sql "CREATE TABLE faulty.faultlog (K INTEGER, V FLOAT, T CHAR(20)); ALTER TABLE faulty.faultlog OWNER TO faulty"
sql "CREATE TABLE faulty.lostlog (K INTEGER, V FLOAT, T CHAR(20)); ALTER TABLE faulty.lostlog OWNER TO faulty"

bash "$root/scripts/oci_sample_app.sh" "$app" "$bin" VQTEST "-L 2 -O timeout=5" >/dev/null
python3 "$root/tests/support/add_clients.py" "$app/kernel.json" FAULT 3 21
python3 "$root/tests/support/add_clients.py" "$app/kernel.json" LOST 2 31
python3 "$root/tests/support/add_clients.py" "$app/kernel.json" LINK 2 35
# The alias PLANT without its tags: a fatal alias is then reconnected by the next request on it.
# The alias LINKED, on the same database, keeps them: only the operator, or a session opened anew,
# brings it back.
python3 - "$app/archives.json" <<'PY'
import json, sys
path = sys.argv[1]
a = json.load(open(path))
for t in a["archives"]["PLANT/ct/oc7hist.ct"]["tables"]:
    for r in list(t["records"]):
        if isinstance(r, dict):
            t["records"].append(dict(r, name="LINKED"))
            for tag in ("control_tag", "status_tag", "message_tag"):
                r.pop(tag, None)
json.dump(a, open(path, "w"), indent=2)
PY
"$bin/vq_ctbuild" build "$app/archives.json" -C "$app" >/dev/null
source "$root/tests/oci/oci_app.sh"
oci_app_run oci-fault

fault_clients_start faultlog 5:40 commit
fault_pg_restarts 1 60
fault_clients_stop
log=$(ls "$app"/hist/PLANT/test/log/*.log | head -1)
# A failed EXEC's or COMM's log lines name the lost connection.
grep -A2 -E '(EXEC|COMM) failed:' "$log" | grep -Eq 'ORA-0311[34]' || fail "no failed request names the lost connection"
grep -q "Reconnect alias PLANT" "$log" || fail "the alias was not reconnected"
# Every acknowledged row stored once, and no row that was never sent.
source "$root/tests/support/fault_rows.sh"
sql "SELECT K FROM faulty.faultlog ORDER BY K" > "$app/table"
fault_rows_check "$app/table" oci_fault

source "$root/tests/support/commit_lost.sh"
txn_client LOST1 LOST1 5:31 5:40 PLANT
txn_client LOST2 LOST2 5:32 5:40 PLANT
txn_prep LOST1 lostlog
commit_lost_sequences fault_pg_crash fault_pg_up
serial_failure_sequence SERIALS
shared_lost_sequence fault_pg_crash fault_pg_up lostlog
reader_lost_sequence fault_pg_crash fault_pg_up lostlog
source "$root/tests/support/fatal_reopen.sh"
txn_client LINK1 LINK1 5:35 5:40 LINKED
txn_client LINK2 LINK2 5:36 5:40 LINKED
fatal_reopen_sequence LINK1 LINK2 LINKED lostlog 1:31 fault_pg_crash fault_pg_up
sql "SELECT K FROM faulty.lostlog ORDER BY K" > "$app/lost_table"
txn_close_all
txn_check "$app/lost_table" oci_fault
"$bin/vq_kernelctl" stop OCI_ARCV > /dev/null
code=0
wait "$historian" || code=$?
[ "$code" = 0 ] || fail "OCI_ARCV exit code $code"
echo "oci_fault: the alias went fatal and came back; every acknowledged row is stored once"
