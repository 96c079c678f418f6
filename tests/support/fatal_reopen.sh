# Sourced by the fault tests after commit_lost.sh: two sessions on an alias with a control tag (so
# that nothing reconnects a fatal alias but the operator, or a session opened anew) across a
# database server that stops and starts again. Session A meets the lost link and the alias goes
# fatal; A closes and opens a new session, which gets a connection of its own: its PREP, EXEC and
# COMM succeed and the alias's status tag is back to 10, while session B, still on the lost
# connection, fails until it too closes and opens again. Its rows go through txn_exec and
# txn_comm, so that txn_check holds them against the table. Needs $bin, $app and a fail function.
#
#   fatal_reopen_sequence A B ALIAS TABLE STATUS-TAG DOWN UP
#     A and B: txn_client sessions open on ALIAS; TABLE: the table of txn_prep; STATUS-TAG: the
#     alias's status tag; DOWN and UP stop the server and start it again.
fatal_reopen_status() { "$bin/vq_kernelctl" read "$1" | awk '{print $3}'; }

# Session NAME closes and opens a new session on ALIAS, which must serve: its "log " statement of
# TABLE prepared, 5 rows from KEY executed and committed.
fatal_reopen_session() {
  local name=$1 alias=$2 table=$3 key=$4 before _
  txn_say "$name" close
  before=$(grep -c '^OPEN' "$app/txn-$name.out" || true)
  echo "open $alias" > "${txn_fifo[$name]}"
  for _ in $(seq 1200); do
    [ "$(grep -c '^OPEN' "$app/txn-$name.out" || true)" -gt "$before" ] && break
    sleep 0.05
  done
  local reply
  reply=$(grep '^OPEN' "$app/txn-$name.out" | tail -1)
  echo "$name: open $alias -> $reply"
  [ "$(grep -c '^OPEN' "$app/txn-$name.out" || true)" -gt "$before" ] && grep -q '^OPEN: session' <<< "$reply" ||
    fail "$name: the new session did not open: $reply"
  txn_prep "$name" "$table"
  txn_exec "$name" "$key"
  [ "$(tail -1 "$app/txn.log" | cut -d' ' -f4)" = 1 ] || fail "$name: the new session's EXEC failed: $txn_reply"
  txn_comm "$name"
  [ "$(txn_status)" = 0 ] || fail "$name: the new session's COMM failed: $txn_reply"
}

fatal_reopen_sequence() {
  local a=$1 b=$2 alias=$3 table=$4 tag=$5 down=$6 up=$7 k _
  txn_prep "$a" "$table"
  txn_prep "$b" "$table"
  txn_exec "$a" 5000
  txn_comm "$a"
  txn_exec "$b" 5010
  txn_comm "$b"
  [ "$(fatal_reopen_status "$tag")" = 10 ] || fail "the alias is not active before the outage"
  $down
  $up
  # A meets the lost link; a program may need a second request to tell the link is gone.
  for k in 5020 5030 5040; do
    txn_exec "$a" "$k"
    [ "$(fatal_reopen_status "$tag")" = 110 ] && break
  done
  [ "$(fatal_reopen_status "$tag")" = 110 ] || fail "the alias did not go fatal: $txn_reply"
  # A new session on the fatal alias: a connection of its own, and the alias active again.
  fatal_reopen_session "$a" "$alias" "$table" 5100
  [ "$(fatal_reopen_status "$tag")" = 10 ] || fail "the new session left the alias at $(fatal_reopen_status "$tag")"
  # B keeps the lost connection until it opens again.
  txn_exec "$b" 5110
  [ "$(tail -1 "$app/txn.log" | cut -d' ' -f4)" = 0 ] || fail "$b: an EXEC on the lost connection was answered executed"
  fatal_reopen_session "$b" "$alias" "$table" 5120
  [ "$(fatal_reopen_status "$tag")" = 10 ] || fail "the alias is not active after both sessions opened again"
  # The session opened first still works on its connection.
  txn_exec "$a" 5130
  txn_comm "$a"
  [ "$(txn_status)" = 0 ] || fail "$a: the COMM after the other session opened again failed: $txn_reply"
}
