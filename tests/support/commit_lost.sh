# Sourced by the fault tests: sessions that keep rows uncommitted across a database server that
# stops at once and starts again, each a vq_client driven one request at a time, and the rule held
# against the table read behind the historian's back: every row of an EXEC answered as executed
# since the session's last COMM or ROLL is in the table once the next COMM answers success, and no
# row is there twice. Needs $bin, $app and a fail function.
#
#   txn_client NAME TASK REPLY HISTORIAN ALIAS   a session of its own (vq_client in the background,
#                                                its pid added to $pids)
#   txn_prep NAME TABLE                          the "log " statement of (K, V, T), 5 rows an EXEC
#   txn_exec NAME FIRST                          EXEC of the rows FIRST to FIRST+4
#   txn_comm NAME, txn_roll NAME                 COMM, ROLL
#   txn_say NAME COMMAND                         any request; its reply's head line in $txn_reply,
#                                                all its lines in $txn_lines
#   fetch_gives NAME ROWS                        a fetch of two rows of a TAG column answers ROWS
#   txn_check TABLE-FILE WHAT                    the rule over every session's requests so far
#   txn_tag_table NAME TABLE COUNT [unique]      a table of COUNT numbered rows, committed
#   fetch_gives NAME ROWS [STATUS]               the next fetch of two rows answers these
#   tag REF                                      a tag's value as vq_kernelctl reads it
#   txn_close_all                                every session closed and its vq_client ended
#   commit_lost_sequences DOWN UP                the sequences below on session LOST1, with DOWN and
#                                                UP stopping the server at once and starting it again
#   serial_failure_sequence SERIAL-TABLE         sessions LOST1 and LOST2 on one login: LOST2's NXID
#                                                of a key never set up between LOST1's EXEC and COMM
#   shared_lost_sequence DOWN UP TABLE           sessions LOST1 and LOST2 on one login, LOST1's rows
#                                                open across the outage and LOST2 first to meet it
#   reader_lost_sequence DOWN UP TABLE           LOST2 only reads since its last COMM while LOST1's
#                                                rows are open across the outage: LOST1 is told of
#                                                its lost rows, LOST2 never of rows it did not write
# A session is told that its transaction was lost by a failed COMM, or by an EXEC whose reply says
# its uncommitted rows were lost: its client then sends again everything since its last COMM.
# Every request and its status go to $app/txn.log, which txn_check reads.
declare -A txn_fifo=() txn_pid=() txn_holder=() txn_told=()
txn_lost_text="uncommitted rows were lost"
txn_reply="" txn_lines=""

# Each command is written to the client's fifo on its own; a sleeping holder keeps the fifo open
# between them, so that no other process of the test ever holds it and the client ends once the
# holder goes.
txn_client() {
  local name=$1 fifo=$app/txn-$1.in
  rm -f "$fifo"
  mkfifo "$fifo"
  "$bin/vq_client" --task "$2" --reply "$3" --historian "$4" --alias "$5" --timeout 60 \
    < "$fifo" > "$app/txn-$name.out" 2>&1 &
  txn_pid[$name]=$!
  sleep 100000 > "$fifo" &
  txn_holder[$name]=$!
  pids="${pids:-} ${txn_pid[$name]} ${txn_holder[$name]}"
  txn_fifo[$name]=$fifo
  local _
  for _ in $(seq 400); do grep -q '^OPEN: session' "$app/txn-$name.out" 2>/dev/null && return 0; sleep 0.05; done
  fail "$name: the session did not open: $(cat "$app/txn-$name.out")"
}

txn_close_all() {
  local name
  for name in "${!txn_fifo[@]}"; do
    txn_say "$name" close
    kill "${txn_holder[$name]}" 2>/dev/null || true
    wait "${txn_pid[$name]}" || true
  done
  txn_fifo=() txn_pid=() txn_holder=()
}

txn_replies() { grep -cE '^[A-Z]+: (status|no reply)' "$app/txn-$1.out" || true; }

txn_say() {
  local name=$1 before lines _
  before=$(txn_replies "$name")
  lines=$(wc -l < "$app/txn-$name.out")
  echo "$2" > "${txn_fifo[$name]}"
  for _ in $(seq 1200); do
    [ "$(txn_replies "$name")" -gt "$before" ] && break
    sleep 0.05
  done
  # The reply's lines: its head line, then its details (failure records, rows) indented.
  txn_lines=$(tail -n +$((lines + 1)) "$app/txn-$name.out")
  txn_reply=$(grep -E '^[A-Z]+: (status|no reply)' <<< "$txn_lines" | tail -1)
  [ "$(txn_replies "$name")" -gt "$before" ] || fail "$name: no reply to $2"
  echo "$name: $2 -> $txn_reply" | cut -c1-220
}

# The status of the last reply.
txn_status() { sed -n 's/^[A-Z]*: status \([0-9]*\).*/\1/p' <<< "$txn_reply"; }

# tag REF: the value of the kernel's tag REF, as vq_kernelctl reads it.
tag() { "$bin/vq_kernelctl" read "$1" | cut -d' ' -f3-; }

# txn_tag_table NAME TABLE COUNT [unique]: session NAME makes TABLE (TAG CHAR(8), NUM INTEGER), with
# a unique index on NUM when asked, stores the COUNT rows 'T0' 0 to 'T<COUNT-1>' COUNT-1 and commits.
txn_tag_table() {
  local texts=("create table $2 (TAG CHAR(8), NUM INTEGER)") text rows= i
  [ "${4:-}" != unique ] || texts+=("create unique index ${2}N on $2 (NUM)")
  echo params > "${txn_fifo[$1]}"
  for text in "${texts[@]}"; do
    txn_say "$1" "prep 1 $text"
    txn_say "$1" exec
    [ "$(txn_status)" -le 1 ] || fail "the table was not made: $txn_reply"
  done
  echo "params text:9,long" > "${txn_fifo[$1]}"
  txn_say "$1" "prep $3 insert into $2 (TAG, NUM) values (?, ?)"
  [ "$(txn_status)" = 1 ] || fail "the insert was not prepared: $txn_reply"
  for i in $(seq 0 $(($3 - 1))); do rows+="${rows:+ | }'T$i' $i"; done
  txn_say "$1" "exec $rows"
  [ "$(txn_status)" -le 1 ] && ! grep -q '^  row ' <<< "$txn_lines" || fail "the rows were not stored: $txn_reply"
  txn_say "$1" commit
}

# fetch_gives NAME ROWS [STATUS]: session NAME's next fetch of two rows answers STATUS (1 unless
# given) with them, the text of each (blanks a CHAR column pads with dropped) as ROWS says, one a line.
fetch_gives() {
  txn_say "$1" "fetch 2"
  [ "$(txn_status)" = "${3:-1}" ] || fail "$1's fetch did not answer ${3:-1} with its next rows: $txn_reply"
  local got
  got=$(sed -nE "s/^  tag='([^' ]*) *'$/\1/Ip" <<< "$txn_lines")
  [ "$got" = "$(printf "$2")" ] || fail "$1's fetch gave
$got
and not
$(printf "$2")"
}

txn_prep() {
  echo "params long,float,text:21" > "${txn_fifo[$1]}"
  txn_say "$1" "prep 5 log into $2 (K, V, T) values (?, ?, ?)"
  [ "$(txn_status)" = 1 ] || fail "$1: the prepare failed: $txn_reply"
}

txn_exec() {
  local rows="" k
  for k in $(seq "$2" $(($2 + 4))); do rows="$rows${rows:+ | }$k $k.5 'row $k'"; done
  txn_say "$1" "exec $rows"
  # Executed: every row ran, so the reply carries no failure record.
  local executed=0 lost=kept
  [ "$(txn_status)" = 1 ] && ! grep -q '^  row ' <<< "$txn_lines" && executed=1
  if grep -q "$txn_lost_text" <<< "$txn_reply"; then
    lost=lost
    txn_told[$1]=1
  fi
  echo "$1 exec $2 $executed $lost" >> "$app/txn.log"
}

txn_comm() {
  txn_say "$1" commit
  [ "$(txn_status)" = 0 ] || txn_told[$1]=1
  echo "$1 comm $(txn_status)" >> "$app/txn.log"
}

# Whether the session was told that its transaction was lost since it last asked; asking forgets it.
txn_take_told() {
  local told=${txn_told[$1]:-}
  txn_told[$1]=
  [ -n "$told" ]
}

txn_roll() {
  txn_say "$1" rollback
  echo "$1 roll $(txn_status)" >> "$app/txn.log"
}

# The table's keys (one a line, sorted, as often as found) against $app/txn.log.
txn_check() {
  python3 - "$app/txn.log" "$1" "$2" <<'PY' || fail "the rule does not hold"
import collections, sys
log, table, what = sys.argv[1], sys.argv[2], sys.argv[3]
found = collections.Counter(int(l) for l in open(table) if l.strip())
open_rows, committed, sent = collections.defaultdict(set), set(), set()
for line in open(log):
    name, kind, value, *rest = line.split()
    if kind == "exec":
        keys = set(range(int(value), int(value) + 5))
        sent |= keys
        # An EXEC that says the session's uncommitted rows were lost ran none of its own either.
        if rest[1:] == ["lost"]:
            open_rows[name] = set()
        if rest[0] == "1":
            open_rows[name] |= keys
    else:
        if kind == "comm" and value == "0":
            committed |= open_rows[name]
        open_rows[name] = set()
bad = []
twice = sorted(k for k, n in found.items() if n > 1)
if twice: bad.append(f"rows stored twice: {twice[:5]}")
missing = sorted(committed - set(found))
if missing: bad.append(f"rows whose COMM answered success, not in the table: {missing[:5]}")
stray = sorted(set(found) - sent)
if stray: bad.append(f"rows no client sent: {stray[:5]}")
print(f"{what}: {len(committed)} rows committed by a COMM answered success, {len(found)} in the table")
for b in bad: print(f"{what}: {b}", file=sys.stderr)
sys.exit(1 if bad else 0)
PY
}

# A: the rows open when the server stops, a COMM that finds the connection lost, the same rows sent
#    again once the server is back, and their COMM.
# B: the rows open when the server stops and starts again; the session's next EXECs find the link
#    lost, and the reconnect's commit of the open rows fails: the next COMM answers that loss, and
#    the rows since the last COMM go again.
commit_lost_sequences() {
  local down=$1 up=$2 first=1000 _
  txn_exec LOST1 1000
  $down
  txn_comm LOST1
  $up
  # Rows whose COMM failed go again (a back-end whose statements commit themselves answers it
  # success, and the rows are there); an EXEC that still finds the link lost fails, and its rows go
  # again until they are executed.
  [ "$(txn_status)" = 0 ] && first=1010
  for _ in 1 2 3; do
    txn_exec LOST1 "$first"
    [ "$(tail -1 "$app/txn.log" | cut -d' ' -f4)" = 1 ] && break
  done
  txn_comm LOST1
  [ "$(txn_status)" = 0 ] || fail "the COMM after the server came back failed: $txn_reply"

  txn_exec LOST1 2000
  $down
  $up
  # As a client does once told that its transaction was lost (by an EXEC or the COMM): everything
  # it sent since its last COMM goes again, which is stored once only if the rows of the lost
  # transaction went with it.
  local k j pending=2000
  txn_take_told LOST1 || true
  for k in 2010 2020 2030; do
    txn_exec LOST1 "$k"
    pending="$pending $k"
    if txn_take_told LOST1; then
      for j in $pending; do
        txn_exec LOST1 "$j"
      done
    fi
  done
  txn_comm LOST1
  if txn_take_told LOST1; then
    for k in $pending; do
      txn_exec LOST1 "$k"
    done
    txn_comm LOST1
    [ "$(txn_status)" = 0 ] || fail "the COMM of the rows sent again failed: $txn_reply"
  fi
  txn_exec LOST1 2040
  txn_comm LOST1
  [ "$(txn_status)" = 0 ] || fail "the COMM after the lost one failed: $txn_reply"
}

# One session's failed serial number amid another's open rows: the other's rows are committed by
# its COMM all the same.
serial_failure_sequence() {
  txn_say LOST2 "suid $1 KNOWN 1 1"
  [ "$(txn_status)" = 0 ] || fail "the set-up of a serial number failed: $txn_reply"
  txn_exec LOST1 3000
  txn_say LOST2 "nxid $1 NEVER_SET"
  [ "$(txn_status)" != 0 ] || fail "the NXID of a key never set up answered success"
  txn_comm LOST1
  [ "$(txn_status)" = 0 ] || fail "the COMM after another session's failed NXID failed: $txn_reply"
}

# LOST1 (A) and LOST2 (B) share one login, so one transaction. A's rows are open when the server
# stops and starts again; B meets the lost link first and then stores rows on the new connection;
# A's next EXEC, answered before any of its rows joins that new transaction, says that A's
# uncommitted rows were lost. B's COMM commits B's rows; A, told, sends again everything since its
# last COMM and commits it: each row is in the table once.
shared_lost_sequence() {
  local down=$1 up=$2 k
  txn_prep LOST2 "$3"
  txn_exec LOST1 7000
  [ "$(tail -1 "$app/txn.log" | cut -d' ' -f4)" = 1 ] || fail "A's rows before the outage were not executed: $txn_reply"
  txn_take_told LOST1 || true
  $down
  $up
  txn_exec LOST2 7100
  [ "$(tail -1 "$app/txn.log" | cut -d' ' -f4)" = 0 ] || fail "B's first EXEC after the outage answered executed"
  for k in 7110 7120 7130; do
    txn_exec LOST2 "$k"
    [ "$(tail -1 "$app/txn.log" | cut -d' ' -f4)" = 1 ] && break
  done
  [ "$(tail -1 "$app/txn.log" | cut -d' ' -f4)" = 1 ] || fail "B stores nothing after the outage: $txn_reply"
  txn_exec LOST1 7010
  grep -q "$txn_lost_text" <<< "$txn_reply" || fail "A's EXEC after the outage does not say its rows were lost: $txn_reply"
  [ "$(tail -1 "$app/txn.log" | cut -d' ' -f4)" = 0 ] || fail "A's EXEC that answered the loss answered rows executed"
  txn_comm LOST2
  [ "$(txn_status)" = 0 ] || fail "B's COMM on the new connection failed: $txn_reply"
  txn_comm LOST1
  txn_take_told LOST1 || fail "A was never told that its transaction was lost"
  txn_exec LOST1 7000
  txn_exec LOST1 7010
  txn_comm LOST1
  [ "$(txn_status)" = 0 ] || fail "the COMM of A's rows sent again failed: $txn_reply"
}

reader_lost_sequence() {
  local down=$1 up=$2
  txn_comm LOST2
  [ "$(txn_status)" = 0 ] || fail "the reader's COMM before the outage failed: $txn_reply"
  echo params > "${txn_fifo[LOST2]}"
  txn_say LOST2 "prep 2 select K from $3 order by K"
  txn_say LOST2 exec
  [ "$(txn_status)" = 1 ] || fail "the reader's select did not run: $txn_reply"
  # Its next fetch gives its next row where the program had it read ahead, or says its result went
  # with the outage: never the end of its rows.
  txn_say LOST2 "fetch 1"
  [ "$(txn_status)" != 8 ] || fail "the reader's fetch after the outage answered the end of its rows: $txn_reply"
  txn_exec LOST1 8000
  txn_take_told LOST1 || true
  $down
  $up
  txn_comm LOST1
  local committed
  committed=$(txn_status)
  txn_say LOST2 commit
  ! grep -q "$txn_lost_text" <<< "$txn_reply" || fail "the reader, which wrote nothing since its COMM, was told rows were lost: $txn_reply"
  echo "LOST2 comm $(txn_status)" >> "$app/txn.log"
  txn_say LOST2 "fetch 1"
  # LOST1 sends again what it was told it lost.
  if txn_take_told LOST1; then
    txn_exec LOST1 8000
    txn_comm LOST1
    committed=$(txn_status)
  fi
  [ "$committed" = 0 ] || fail "LOST1's rows after the outage were not committed: $txn_reply"
}
