#!/usr/bin/env bash
# The main job, end to end: installs what is missing, builds the programs, writes a sample kernel
# configuration into demo/, starts the kernel server, starts XBS_ARCV under it (its options come from
# the kernel's argument text), shows it registered and running, stops it through its stop flag, shows
# its exit code, and stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash scripts/install-deps.sh
# A build of its own, without the sanitizers of the test build.
build=${BUILD_DIR:-build/demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ_BUILD_TESTS=OFF -DVQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target XBS_ARCV vq_kernel_server vq_kernelctl vq_ctbuild
bin=$top/$build/bin

demo=$top/demo
rm -rf "$demo"
mkdir -p "$demo"

# One application: the domain PLANT, the minute tag driven by the server, XBS_ARCV's status and
# message tags, its request mailbox and the tags of its database alias PLANT. The kernel names $demo
# as XBS_ARCV's CT directory and as the application directory.
cat > "$demo/kernel.json" <<JSON
{
  "environment": {"VQDOMAIN": "PLANT", "VQAPP": "$demo"},
  "tags": [
    {"ref": "1:11", "type": "analog", "name": "minute"},
    {"ref": "1:20", "type": "analog", "name": "XBS_ARCV status"},
    {"ref": "3:20", "type": "message", "name": "XBS_ARCV message", "capacity": 80},
    {"ref": "1:30", "type": "analog", "name": "PLANT control"},
    {"ref": "1:31", "type": "analog", "name": "PLANT status"},
    {"ref": "3:31", "type": "message", "name": "PLANT message", "capacity": 80},
    {"ref": "5:1", "type": "mailbox", "name": "XBS_ARCV requests", "owner": "XBS_ARCV"}
  ],
  "tasks": [
    {"name": "XBS_ARCV", "description": "Historian for dBase IV (R)", "ct_directory": "$demo",
     "arguments": "-L 1 -V 1 -i 30", "status_tag": "1:20", "message_tag": "3:20"}
  ],
  "timers": [{"ref": "1:11", "kind": "minute"}]
}
JSON

# Its archives: the task archive PLANT/ct/xbshist.ct (alias and mailbox tables), the domain's
# plant/ct/global.ct with the minute tag, and ct/dbschema.ct.
"$bin/vq_ctbuild" build tools/examples/xbs_archives.json -C "$demo"

export VQKERNEL_SEGMENT=/vq-demo-$$
# Where the historian keeps its daily log: $VQAPP/$VQNAME/$VQDOMAIN/$VQUSER/log.
export VQAPP=$demo VQNAME=hist VQDOMAIN=PLANT VQUSER=demo

server_pid=
historian_pid=
cleanup() {
  [ -n "$historian_pid" ] && kill "$historian_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

step "kernel server"
"$bin/vq_kernel_server" --config "$demo/kernel.json" > "$demo/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q ready "$demo/server.out" 2>/dev/null && break; sleep 0.05; done
cat "$demo/server.out"

step "XBS_ARCV, options from the kernel's argument text"
(cd "$demo" && exec "$bin/XBS_ARCV") > "$demo/historian.out" 2>&1 &
historian_pid=$!
status_of() { "$bin/vq_kernelctl" read 1:20 | awk '{print $3}'; }
for _ in $(seq 200); do [ "$(status_of)" = 1 ] && break; sleep 0.05; done

step "registered and running"
"$bin/vq_kernelctl" tasks
"$bin/vq_kernelctl" read 1:20 3:20

step "stop through the stop flag"
"$bin/vq_kernelctl" stop XBS_ARCV
set +e
wait "$historian_pid"
code=$?
set -e
historian_pid=
"$bin/vq_kernelctl" read 1:20 3:20
echo "XBS_ARCV exit code: $code"
[ -s "$demo/historian.out" ] && cat "$demo/historian.out"

step "its log"
cat "$demo"/hist/PLANT/demo/log/*.log 2>/dev/null || echo "(no log file)"

step "stop the server"
kill "$server_pid"
wait "$server_pid" || true
server_pid=
cat "$demo/server.out"
[ "$code" = 0 ]
