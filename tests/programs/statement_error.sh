#!/usr/bin/env bash
# A statement's own error on PROGRAM stays the error of the client that sent it. Session A of the
# client LOGGER reads a select two rows at a time; between its fetches, session B of the client
# WATCHER on the same alias prepares texts that the back-end describes but refuses to prepare (the
# program's own refusals below). B hears its error; the alias stays active (status tag 10), its
# message tag keeps what it held, the log has B's "PREP failed:" and no "Database alias ... failed"
# line, and A's next fetch gives the next two rows. On the alias PLANT, which has a control tag, and
# on AUTO, a copy of it without one (which a fatal alias's next request would reconnect, closing A's
# statement).
#
#   bash tests/programs/statement_error.sh BIN DIR PROGRAM
set -euo pipefail
bin=$1 app=$2 want_program=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$app"
fail() {
  echo "statement_error $want_program: $*" >&2
  program_app_report
  exit 1
}
source "$root/tests/programs/program_app.sh"
source "$root/tests/support/commit_lost.sh"
# The alias AUTO beside PLANT, before the program starts.
program_app_edit() {
  # XBS_ARCV's sample builds its archives from the example itself.
  if [ "$program" = XBS_ARCV ]; then cp "$root/tools/examples/xbs_archives.json" "$app/archives.json"; fi
  python3 "$root/tests/support/add_alias.py" "$app/kernel.json" "$app/archives.json" AUTO 1:36 3:36
  "$bin/vq_ctbuild" build "$app/archives.json" -C "$app" >/dev/null
}
program_app_start "$want_program"

# A table of this run's own (the servers are shared by the tests), short enough for a dBASE name.
table=P$(($$ % 100000))
# Texts each back-end describes and then refuses at prepare, each with the code it answers. (The
# ODBC drivers leave every text to the execute, and TDS_ARCV's server parses each text at the
# describe: DSN_ARCV and TDS_ARCV have no such refusal.)
case $want_program in
  XBS_ARCV) refusals=("create table $table (A INTEGER)|-1208" "select TAG from $table order by NUM|-1212") ;;
  # The layer runs DDL when it parses it: a table that exists is refused at the prepare.
  OCI_ARCV) refusals=("create table $table (A INTEGER)|955") ;;
  *) fail "no refusal at prepare known for $want_program" ;;
esac
# XBS_ARCV reads a table in its record order; the others are told the order.
order=
[ "$want_program" = XBS_ARCV ] || order=" order by TAG"

created=
for alias in PLANT AUTO; do
  case $alias in
    PLANT) status_tag=1:31 message_tag=3:31 ;;
    AUTO) status_tag=1:36 message_tag=3:36 ;;
  esac
  txn_client A LOGGER 5:2 "$program_mailbox" "$alias"
  txn_client B WATCHER 5:3 "$program_mailbox" "$alias"
  if [ -z "$created" ]; then
    txn_tag_table A "$table" 10
    created=1
  fi
  echo params > "${txn_fifo[A]}"
  txn_say A "dsql select TAG from $table$order"
  txn_say A "prep 2 select TAG from $table$order"
  [ "$(txn_status)" = 1 ] || fail "A's select was not prepared: $txn_reply"
  txn_say A exec
  fetch_gives A 'T0\nT1'
  [ "$(tag "$status_tag")" = 10 ] || fail "$alias is not active: $(tag "$status_tag")"
  message=$(tag "$message_tag")
  before=$(program_log | wc -l)
  next=2
  echo params > "${txn_fifo[B]}"
  for refusal in "${refusals[@]}"; do
    text=${refusal%|*} code=${refusal##*|}
    txn_say B "prep 2 $text"
    [[ $txn_reply =~ ^PREP:\ status\ [0-9]+\ [A-Z]+,\ error\ $code, ]] && [ "$(txn_status)" != 0 ] \
      || fail "$alias: B's refused prepare did not answer its error $code: $txn_reply"
    [ "$(tag "$status_tag")" = 10 ] || fail "$alias: B's own error moved the alias to $(tag "$status_tag")"
    [ "$(tag "$message_tag")" = "$message" ] || fail "$alias: B's own error went on the message tag: $(tag "$message_tag")"
    program_log | tail -n +$((before + 1)) | grep -F "Database alias $alias failed" \
      && fail "$alias: B's own error logged the alias as failed"
    # the log has the refusal itself, as the failure of B's request
    program_log | tail -n +$((before + 1)) | grep -A1 "PREP failed:$" | grep -qF "  $text (error $code)" \
      || fail "$alias: B's refused prepare is not in the log as a PREP failure: $(program_log | tail -n +$((before + 1)))"
    fetch_gives A "T$next\nT$((next + 1))"
    next=$((next + 2))
  done
  txn_close_all
  echo "statement_error $want_program: on $alias, ${#refusals[@]} refused prepare(s) of another client left the alias active and A's fetch going"
done
program_app_stop
