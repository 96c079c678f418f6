#!/usr/bin/env bash
# Two DSN_ARCV tasks side by side under the kernel server, started with -U 1 and -U 2 on the
# sample application: each registers under its own task name, serves its own request mailbox,
# answers MAXR with HSNOTSUPPORTED, writes its own daily log (prefixes D1 and D2), and leaves
# through its stop flag with exit code 0. The data source is an SQLite file through SQLite ODBC
# (VQ_ODBC_SQLITE, which scripts/test.sh exports).
#
#   bash tests/dsn/dsn_instances.sh BIN DIR
set -euo pipefail
bin=$1 app=$2
[ -n "${VQ_ODBC_SQLITE:-}" ] || { echo "dsn_instances: VQ_ODBC_SQLITE is not set" >&2; exit 1; }
fail() { echo "dsn_instances: $*" >&2; exit 1; }
source "$(dirname "$0")/dsn_app.sh"
dsn_app_start dsn-instances "$VQ_ODBC_SQLITE;DATABASE=$app/plant.db"

# The instance is known before registration, so -U stands on the command line.
(cd "$app" && exec "$bin/DSN_ARCV" -L 1 -U 1) > "$app/one.out" 2>&1 &
one=$!
pids=$one
(cd "$app" && exec "$bin/DSN_ARCV" -L 1 -U 2) > "$app/two.out" 2>&1 &
two=$!
pids="$one $two"
status_of() { "$bin/vq_kernelctl" read "$1" | awk '{print $3}'; }
for _ in $(seq 400); do [ "$(status_of 1:41)" = 1 ] && [ "$(status_of 1:42)" = 1 ] && break; sleep 0.05; done
"$bin/vq_kernelctl" tasks | tee "$app/tasks.out"
grep -Eq "DSN_ARCV1 +registered +$one " "$app/tasks.out" || fail "DSN_ARCV1 is not the first instance's task"
grep -Eq "DSN_ARCV2 +registered +$two " "$app/tasks.out" || fail "DSN_ARCV2 is not the second instance's task"
grep -Eq "^1 +DSN_ARCV +- " "$app/tasks.out" || fail "an instance registered as DSN_ARCV"

# MAXR is refused by this historian, so the client exits 1 on that reply: the replies tell.
for n in 1 2; do
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:4$n --alias PLANT --session "S$n" --timeout 20 \
    -c "maxr TAGLOG 5" > "$app/client$n.out" 2>&1 || true
  cat "$app/client$n.out"
  grep -q "^OPEN: session handle" "$app/client$n.out" || fail "instance $n refused the OPEN"
  grep -q "^MAXR: status 16 HSNOTSUPPORTED" "$app/client$n.out" || fail "instance $n served MAXR"
done

for n in 1 2; do "$bin/vq_kernelctl" stop "DSN_ARCV$n"; done
set +e
wait "$one"; code1=$?
wait "$two"; code2=$?
set -e
pids=
[ "$code1" = 0 ] && [ "$code2" = 0 ] || fail "exit codes $code1 and $code2"

logs=$app/hist/PLANT/test/log
ls "$logs"
for n in 1 2; do
  log=$(ls "$logs"/d$n*.log 2>/dev/null | head -1)
  [ -n "$log" ] || fail "no log file of prefix D$n"
  grep -q "OPEN(ID=-1,0) (LOGGER) PLANT S$n HISTMBX 5:4$n" "$log" || { cat "$log"; fail "the OPEN of instance $n is not in its own log"; }
done
[ -z "$(ls "$logs"/dn*.log 2>/dev/null)" ] || fail "a log under the prefix of instance 0"
echo "dsn_instances: both instances ran side by side"
