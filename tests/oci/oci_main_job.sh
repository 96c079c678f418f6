#!/usr/bin/env bash
# OCI_ARCV end to end under the kernel server against the private PostgreSQL through the OCI
# layer, driven by vq_client: OPEN with the alias's login (and a wrong password in its tag refused
# with ORA-01017's text), SCHM, DESC, UNIQ, a "register " statement of WATCHER, a "log " statement
# of LOGGER storing 100 rows in one EXEC with one failing row and then one row at a time, a '?'
# SELECT fetched in blocks, operator events into a table made from the OPEREVENT schema, serial
# numbers from two OCI_ARCV programs on one key (no number twice), injected would-block answers
# given up (the alias fatal, then reconnected), and the stop through the stop flag (exit code 0).
#
#   bash tests/oci/oci_main_job.sh BIN DIR
set -euo pipefail
bin=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
fail() {
  echo "oci_main_job: $*" >&2
  for f in "$work"/*/historian.out; do [ -f "$f" ] && cat "$f" >&2; done
  cat "$work"/*/hist/PLANT/test/log/*.log >&2 2>/dev/null || true
  exit 1
}
expect() { grep -qiF -- "$2" "$1" || fail "expected \"$2\" in $(basename "$1")"; }
source "$(dirname "$0")/../support/scenario_rows.sh"
[ -n "${VQ_OCI_ADMIN:-}" ] || fail "no server: source scripts/db_servers.sh; db_oci_exports"

# The alias's Oracle user, of this run's own.
export VQ_OCI_APP_USER=oj$$ VQ_OCI_APP_PASSWORD=Pw$$x
"$bin/vq_oci_setup" install >/dev/null || fail "the layer's setup failed"
echo "$VQ_OCI_APP_PASSWORD" | "$bin/vq_oci_setup" create-user "$VQ_OCI_APP_USER" >/dev/null || fail "no user"

servers= historians= segments=
cleanup() {
  for p in $historians $servers; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # A server that was killed (or died) leaves its segment of /dev/shm behind: it is ours to remove.
  for s in $segments; do rm -f "/dev/shm$s"; done
}
trap cleanup EXIT

# start_app NAME [NAME=VALUE...]: the sample application in $work/NAME under a kernel server of its own, and
# OCI_ARCV running on it; its segment in seg_NAME, OCI_ARCV's pid in hist_NAME.
start_app() {
  local name=$1 app=$work/$1
  shift
  bash "$(dirname "$0")/../../scripts/oci_sample_app.sh" "$app" "$bin" VQTEST "-L 2 -O timeout=1 -O sleep=100" >/dev/null
  local seg=/vq-oci-$name-$$
  segments="$segments $seg"
  VQKERNEL_SEGMENT=$seg "$bin/vq_kernel_server" --config "$app/kernel.json" > "$app/server.out" 2>&1 &
  servers="$servers $!"
  for _ in $(seq 200); do grep -q ready "$app/server.out" 2>/dev/null && break; sleep 0.05; done
  grep -q ready "$app/server.out" || fail "the kernel server of $name did not start"
  (cd "$app" && exec env "$@" VQKERNEL_SEGMENT=$seg VQ_OCI_NAMES=$app/oci_names VQAPP=$app VQNAME=hist VQDOMAIN=PLANT \
     VQUSER=test "$bin/OCI_ARCV") > "$app/historian.out" 2>&1 &
  local pid=$!
  historians="$historians $pid"
  eval "seg_$name=$seg hist_$name=$pid"
  for _ in $(seq 400); do
    [ "$(VQKERNEL_SEGMENT=$seg "$bin/vq_kernelctl" read 1:40 | awk '{print $3}')" = 1 ] && return 0
    sleep 0.05
  done
  fail "OCI_ARCV of $name is not running"
}

client() {  # client APP TASK REPLY-MAILBOX COMMAND...
  local seg_var=seg_$1 task=$2 reply=$3
  shift 3
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  VQKERNEL_SEGMENT=${!seg_var} "$bin/vq_client" --task "$task" --reply "$reply" --historian 5:40 --alias PLANT \
    --timeout 30 "${args[@]}"
}
ctl() { local seg_var=seg_$1; shift; VQKERNEL_SEGMENT=${!seg_var} "$bin/vq_kernelctl" "$@"; }

start_app one
ls "$work/one/PLANT/ct/oc7hist.ct" >/dev/null || fail "no task archive oc7hist.ct"

# A wrong password in the alias's password tag is refused with Oracle's text; the right one opens.
ctl one write 3:33 wrongpassword
client one LOGGER 5:2 > "$work/refused.out" 2>&1 || true
cat "$work/refused.out"
expect "$work/refused.out" "ORA-01017"
grep -q "wrongpassword" "$work/refused.out" "$work/one/historian.out" && fail "the password was shown"
ctl one write 3:33 "$VQ_OCI_APP_PASSWORD"

table=TL$$
client one LOGGER 5:2 "schm TAGLOG $table" "desc $table" "uniq $table" > "$work/create.out" 2>&1 || true
cat "$work/create.out"
expect "$work/create.out" "SCHM: status 0"
expect "$work/create.out" "DESC: status 1"
expect "$work/create.out" "UNIQ: status 1"
# A password tag blanked by the operator after the right one served is taken as it is: the login
# goes without a password.
ctl one write 3:33 ""
client one LOGGER 5:2 > "$work/blank.out" 2>&1 || true
cat "$work/blank.out"
expect "$work/blank.out" "ORA-01017"
ctl one write 3:33 "$VQ_OCI_APP_PASSWORD"

scenario_watch "$work/watcher.out" client one WATCHER 5:3

# 100 rows, the 50th a copy of the first, which the unique index on (TAGNAME, LOGTIME) refuses.
row() { printf "'TAG%03d' 202612140830%02d%03d %d.5" "$1" $(($1 % 60)) "$1" "$1"; }
scenario_rows
client one LOGGER 5:2 \
  "params text:17,text:24,float" \
  "prep 100 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" \
  "exec $rows" \
  "exec $(row 101)" "exec $(row 1)" \
  "params text:17" \
  "dsql select TAGNAME, LOGTIME, TAGVALUE from $table where TAGNAME > ? order by TAGNAME" \
  "prep 10 select TAGNAME, LOGTIME, TAGVALUE from $table where TAGNAME > ? order by TAGNAME" \
  "exec 'TAG095'" "fetch 4" "fetch 4" \
  "params" "dsql select count(*) from $table" "prep 1 select count(*) from $table" "exec" "fetch 1" > "$work/logger.out" 2>&1 || true
cat "$work/logger.out"
grep -q "^EXEC: status 19 HSDUPLICATE" "$work/logger.out" || fail "the duplicate row is not reported"
grep -q "^  row 49: status 19 HSDUPLICATE" "$work/logger.out" || fail "the failure record does not name row 49"
expect "$work/logger.out" "TAGNAME='TAG096'"
expect "$work/logger.out" "TAGNAME='TAG101'"
grep -Eiq "^  [a-z_()*]+='?100'?" "$work/logger.out" || fail "the table does not hold the 100 rows stored"
# The end of the result says so in its text too.
grep -q '^FTCH: status 8 HSENDOFFETCH, error 1403, "FTCH(8,1403) No more rows"' "$work/logger.out" ||
  fail "the end of fetch has no text"

wait "$watcher" || true
cat "$work/watcher.out"
expect "$work/watcher.out" "PUSHED: statement"

# Operator events without a session of the client's own: the first makes OPLOG from the OPEREVENT
# schema, both rows are committed and read back through a session of LOGGER.
client one LOGGER 5:2 "oper PLANT.OPLOG TIME=20261216090000 OPERNAME=anna EVNTYPE=3 EVNTMSG='valve V12 opened'" \
  "oper PLANT.OPLOG TIME=20261216091500 OPERNAME=ben EVNTYPE=4 EVNTMSG=" > "$work/oper.out" 2>&1 || true
cat "$work/oper.out"
[ "$(grep -c "^OPER: status 0" "$work/oper.out")" = 2 ] || fail "the operator events were not stored"
client one LOGGER 5:2 "dsql select OPERNAME, EVNTYPE, EVNTMSG from OPLOG order by LOGTIME" \
  "prep 10 select OPERNAME, EVNTYPE, EVNTMSG from OPLOG order by LOGTIME" "exec" "fetch" > "$work/oper_read.out" 2>&1 || true
cat "$work/oper_read.out"
expect "$work/oper_read.out" "OPERNAME='anna' EVNTYPE='3' EVNTMSG='valve V12 opened'"
grep -Eq "OPERNAME='ben' EVNTYPE='4' EVNTMSG=(''|NULL)" "$work/oper_read.out" || fail "the second event did not read back"

# Serial numbers from two programs on one key: none handed out twice.
start_app two
client one LOGGER 5:2 "suid SERIALS K 1000 1" > "$work/suid.out" 2>&1 || true
expect "$work/suid.out" "status 0"
nx=()
for _ in $(seq 15); do nx+=("nxid SERIALS K"); done
client one LOGGER 5:2 "${nx[@]}" > "$work/serial_one.out" 2>&1 &
a=$!
client two LOGGER 5:2 "${nx[@]}" > "$work/serial_two.out" 2>&1 || true
wait "$a" || true
values=$(cat "$work/serial_one.out" "$work/serial_two.out" | grep -o "value [0-9]*" | sort)
[ "$(echo "$values" | wc -l)" = 30 ] || fail "not 30 serial numbers: $values"
[ "$(echo "$values" | uniq | wc -l)" = 30 ] || fail "a serial number was handed out twice"

# Would-block answers past the timeout (1 s in pauses of 100 ms: 11 tries): the EXEC fails, the
# alias goes fatal (status 110), and the next request reconnects it and runs.
start_app three VQ_OCI_WOULD_BLOCK=oexec:0:11
client three LOGGER 5:2 "prep 1 select count(*) from $table" "exec" "exec" "fetch 1" > "$work/fault.out" 2>&1 || true
cat "$work/fault.out"
grep -q "^EXEC: status 17" "$work/fault.out" || fail "the given-up call is not reported"
expect "$work/fault.out" "ORA-03123"
grep -q "^EXEC: status 1 HS_SUCCY" "$work/fault.out" || fail "the alias did not come back"
expect "$work/fault.out" "FTCH: status 1"
# An EXEC on a session of an alias that its control tag disabled: status 14, its text naming the
# alias, a record per row; enabled again, the session's next EXEC stores its row.
mkfifo "$work/disabled.in"
client one LOGGER 5:2 < "$work/disabled.in" > "$work/disabled.out" 2>&1 &
disabled_client=$!
exec 7> "$work/disabled.in"
say() {  # say COMMAND REPLY-PATTERN: one command, and its reply awaited
  echo "$1" >&7
  for _ in $(seq 400); do grep -q "$2" "$work/disabled.out" && return 0; sleep 0.05; done
  cat "$work/disabled.out"
  fail "no reply to $1"
}
echo "params text:17,text:24,float" >&7
say "prep 1 log into $table (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" "^PREP: status"
ctl one write 1:30 1 > /dev/null
for _ in $(seq 200); do [ "$(ctl one read 1:31 | awk '{print $3}')" = 0 ] && break; sleep 0.05; done
say "exec 'TAGOFF' 20261215083000000 1.5" "^EXEC: status 14"
ctl one write 1:30 0 > /dev/null
for _ in $(seq 200); do [ "$(ctl one read 1:31 | awk '{print $3}')" = 10 ] && break; sleep 0.05; done
say "exec 'TAGON' 20261215083001000 2.5" "^EXEC: status 1 "
exec 7>&-
wait "$disabled_client" || true
cat "$work/disabled.out"
grep -q '^EXEC: status 14 HSDISABLED, error 0, "EXEC(14,0) Database alias PLANT is disabled"' "$work/disabled.out" ||
  fail "EXEC on a disabled alias: no text"
grep -q '^  row 0: status 14 HSDISABLED' "$work/disabled.out" || fail "EXEC on a disabled alias: no record"
echo "oci_main_job: every step gave the expected reply"

# The stop through the stop flag.
for name in one two three; do
  ctl "$name" stop OCI_ARCV
  pid_var=hist_$name
  code=0
  wait "${!pid_var}" || code=$?
  [ "$code" = 0 ] || fail "OCI_ARCV of $name exit code $code"
done
historians=
