#!/usr/bin/env bash
# A typing error in the kernel server's configuration stops the server before it starts: exit code
# 2, and one line on standard error naming the file and what is wrong there, an unknown key with
# the entry it stands in, a tag's type with its tag; no segment is made. A configuration that uses
# every key the server reads starts.
#
#   bash tests/platform/kernel/kernel_config_typos.sh BIN DIR
set -euo pipefail
bin=$1 dir=$2
rm -rf "$dir"
mkdir -p "$dir"
export VQKERNEL_SEGMENT=/vqk-typos-$$
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -f "/dev/shm$VQKERNEL_SEGMENT"' EXIT
failures=0
fail() { echo "kernel_config_typos: $*" >&2; failures=$((failures + 1)); }

# name | configuration | what standard error says after "vq_kernel_server: FILE: "
cases=(
  'key at the top|{"heap_byte": 1024, "tags": []}|unknown key "heap_byte" (known: environment, limits, tags, tasks, timers)'
  'key of limits|{"limits": {"messages": 16, "heap_byte": 4096}}|limits: unknown key "heap_byte" (known: messages, heap_bytes)'
  'key of a tag|{"tags": [{"ref": "1:11"}, {"ref": "1:20", "type": "analog", "nmae": "x"}]}|tag 1:20: unknown key "nmae"'
  'type of a tag|{"tags": [{"ref": "1:11", "type": "analog"}, {"ref": "1:20", "type": "anlog"}]}|tag 1:20: type "anlog" is not one of digital, analog'
  'key of a task|{"tasks": [{"name": "XBS_ARCV", "status_tga": "1:20"}]}|task XBS_ARCV: unknown key "status_tga"'
  'key of a timer|{"tags": [{"ref": "1:11"}], "timers": [{"ref": "1:11", "knd": "minute"}]}|timer 1:11: unknown key "knd"'
  'entry without its ref|{"tags": [{"ref": "1:1"}, {"rfe": "1:2"}]}|tags entry 2: unknown key "rfe"'
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name json want <<< "$c"
  n=$((n + 1))
  file=$dir/case$n.json
  echo "$json" > "$file"
  # Run aside: a server that takes the file says ready and runs on; it is stopped then.
  "$bin/vq_kernel_server" --config "$file" > "$dir/case$n.out" 2> "$dir/case$n.err" &
  server=$!
  while kill -0 "$server" 2>/dev/null && ! grep -q ready "$dir/case$n.out"; do sleep 0.05; done
  if grep -q ready "$dir/case$n.out"; then
    fail "$name: the server started"
    kill "$server"
  fi
  code=0
  wait "$server" || code=$?
  server=
  [ "$code" = 2 ] || fail "$name: exit code $code, not 2: $(cat "$dir/case$n.err")"
  grep -qF "vq_kernel_server: $file: $want" "$dir/case$n.err" ||
    fail "$name: standard error does not say \"$want\": $(cat "$dir/case$n.err")"
  [ "$(wc -l < "$dir/case$n.err")" = 1 ] || fail "$name: not one line: $(cat "$dir/case$n.err")"
  [ ! -e "/dev/shm$VQKERNEL_SEGMENT" ] || fail "$name: a segment was made"
done

cat > "$dir/every_key.json" <<'JSON'
{
  "environment": {"VQDOMAIN": "PLANT"},
  "limits": {"messages": 64, "heap_bytes": 65536},
  "tags": [{"ref": "1:11", "type": "analog", "name": "minute", "value": 0},
           {"ref": "3:20", "type": "message", "capacity": 80, "value": ""},
           {"ref": "5:1", "type": "mailbox", "depth": 10, "owner": "XBS_ARCV"}],
  "tasks": [{"name": "XBS_ARCV", "description": "", "ct_directory": "/tmp", "arguments": "-L 1",
             "status_tag": "1:11", "message_tag": "3:20"}],
  "timers": [{"ref": "1:11", "kind": "minute", "period_ms": 60000}]
}
JSON
"$bin/vq_kernel_server" --config "$dir/every_key.json" > "$dir/every_key.out" 2>&1 &
server=$!
for _ in $(seq 200); do grep -q ready "$dir/every_key.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$dir/every_key.out" || fail "a configuration of every key does not start: $(cat "$dir/every_key.out")"
kill "$server"
wait "$server" || true
server=

[ "$failures" = 0 ] || exit 1
echo "kernel_config_typos: ${#cases[@]} typing errors refused and named; every key read"
