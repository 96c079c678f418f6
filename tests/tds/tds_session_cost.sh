#!/usr/bin/env bash
# What TDS_ARCV's sessions cost and that it gives it back, on a vq_tds_server of its own: one client
# opens 999 sessions (one short of a client's limit) and closes them. While they are open each holds
# its connection's handles; once they are closed TDS_ARCV holds exactly the handles it held before,
# and its resident memory is back within 4 MB of where it began. Under AddressSanitizer, whose
# shadow memory and bookkeeping stay resident whatever the program gives back, at least half of
# what the sessions took must come back instead (a historian that keeps it gives back none).
#
#   bash tests/tds/tds_session_cost.sh BIN DIR
set -euo pipefail
bin=$1 app=$2
sessions=999
fail() { echo "tds_session_cost: $*" >&2; [ -f "$app/historian.out" ] && tail -20 "$app/historian.out" >&2; exit 1; }
source "$(dirname "$0")/tds_app.sh"
# Two handles a connection: more than a small default limit allows.
[ "$(ulimit -n)" -ge 4096 ] || ulimit -n 4096
tds_app_write
# -K: the client counts the historian's descriptors under /proc, which a process that is not
# dumpable keeps from every user but root.
tds_app_options=(-L 0 -V 0 -K)
tds_app_start tds-session-cost

"$bin/session_cost_client" "$historian" "$sessions" 5:40 PLANT > "$app/cost.out" || fail "the client failed"
cat "$app/cost.out"
read -r _ before_kb before_fd < <(grep '^before ' "$app/cost.out")
read -r _ open_kb open_fd < <(grep '^open ' "$app/cost.out")
read -r _ closed_kb closed_fd < <(grep '^closed ' "$app/cost.out")
[ "$open_fd" -ge $((before_fd + sessions)) ] || fail "$open_fd handles with $sessions sessions open (from $before_fd)"
[ "$closed_fd" = "$before_fd" ] || fail "$closed_fd handles after the sessions closed, $before_fd before"
took=$((open_kb - before_kb)) kept=$((closed_kb - before_kb))
# grep reads all of ldd's lines: with pipefail, a grep that stopped at the first match could make
# ldd die of a closed pipe and the test take the sanitized build for an optimised one.
if ldd "$bin/TDS_ARCV" | grep libasan >/dev/null; then
  [ $((kept * 2)) -le "$took" ] || fail "$kept of the $took kB that $sessions sessions took stay resident after they closed"
else
  [ "$kept" -le 4096 ] || fail "$kept of the $took kB that $sessions sessions took stay resident after they closed"
fi
tds_app_stop
echo "tds_session_cost: $sessions sessions took $took kB and $((open_fd - before_fd)) handles; after they closed $kept kB and no handle stay"
