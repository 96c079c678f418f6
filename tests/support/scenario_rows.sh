# Sourced by the historians' main-job scenarios; both need $table and an expect function.
# scenario_watch OUT CLIENT... runs CLIENT... (the script's own client command with its task, reply
# mailbox and the like) in the background registering for the rows of $table (its pid in $watcher,
# its output in OUT) and waits until its PREP says the statement is a registration.
scenario_watch() {
  local out=$1 _
  shift
  "$@" "dsql select TAGNAME, LOGTIME, TAGVALUE from $table" \
    "prep register rows of $table TAGNAME, LOGTIME, TAGVALUE" "wait 1" > "$out" 2>&1 &
  watcher=$!
  pids="${pids:-} $watcher"
  for _ in $(seq 400); do grep -q "^PREP" "$out" 2>/dev/null && break; sleep 0.05; done
  expect "$out" "statement kind 2"
}
# scenario_rows sets $rows to the script's row 1 to row 100 (its own row function), separated by
# " | ", the 50th a copy of the first, which a unique index on (TAGNAME, LOGTIME) refuses.
scenario_rows() {
  local i r
  rows=
  for i in $(seq 1 100); do
    if [ "$i" = 50 ]; then r=$(row 1); else r=$(row "$i"); fi
    rows+="${rows:+ | }$r"
  done
}
