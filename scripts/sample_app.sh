#!/usr/bin/env bash
# Writes the sample application into DIR: the kernel server's configuration (the domain PLANT, the
# minute tag and the key-10 tick (once a second: clients count their time-outs in it) driven by the server, XBS_ARCV's status and message tags and request mailbox 5:1, the
# tags of its database alias PLANT, and the client tasks LOGGER, WATCHER and BENCH with their reply
# mailboxes 5:2, 5:3 and 5:4, and LOAD1 to LOAD8 with 5:11 to 5:18), XBS_ARCV's archives made with the CT builder of BIN from
# tools/examples/xbs_archives.json (task archive PLANT/ct/xbshist.ct with the alias PLANT on the
# directory db/plant and the mailbox table, the domain's plant/ct/global.ct with the minute tag and the tick,
# ct/dbschema.ct), the settings file vidud.ini with XBS_ARCV's section, and the empty database
# directory. The kernel names DIR as XBS_ARCV's CT
# directory; XBS_ARCV runs with DIR as its working directory. DIR is new, empty or one that a sample
# application script wrote: any other is refused, not emptied (scripts/app_dir.sh).
#
#   bash scripts/sample_app.sh DIR BIN [XBS_ARCV-OPTIONS]
set -euo pipefail
source "$(dirname "$0")/app_dir.sh"
demo=$(app_dir_absolute "$1") bin=$(app_dir_absolute "$2") options=${3:--L 1 -V 1 -i 30}
cd "$(dirname "$0")/.."
# The load test's clients LOAD1 to LOAD8, with reply mailboxes 5:11 to 5:18.
load_tags= load_tasks=
for i in 1 2 3 4 5 6 7 8; do
  load_tags+=",
    {\"ref\": \"5:1$i\", \"type\": \"mailbox\", \"name\": \"LOAD$i replies\", \"owner\": \"LOAD$i\"}"
  load_tasks+=",
    {\"name\": \"LOAD$i\", \"description\": \"a load test client\"}"
done
app_dir_claim "$demo"
app_dir_undo_on_failure "$demo"
mkdir -p "$demo/db/plant"
cat > "$demo/kernel.json" <<JSON
{
  "environment": {"VQDOMAIN": "PLANT", "VQAPP": "$demo"},
  "limits": {"messages": 8192, "heap_bytes": 16777216},
  "tags": [
    {"ref": "1:11", "type": "analog", "name": "minute"},
    {"ref": "1:10", "type": "long", "name": "key10 tick"},
    {"ref": "1:20", "type": "analog", "name": "XBS_ARCV status"},
    {"ref": "3:20", "type": "message", "name": "XBS_ARCV message", "capacity": 80},
    {"ref": "1:30", "type": "analog", "name": "PLANT control"},
    {"ref": "1:31", "type": "analog", "name": "PLANT status"},
    {"ref": "3:31", "type": "message", "name": "PLANT message", "capacity": 80},
    {"ref": "5:1", "type": "mailbox", "name": "XBS_ARCV requests", "owner": "XBS_ARCV"},
    {"ref": "5:2", "type": "mailbox", "name": "LOGGER replies", "owner": "LOGGER"},
    {"ref": "5:3", "type": "mailbox", "name": "WATCHER replies", "owner": "WATCHER"},
    {"ref": "5:4", "type": "mailbox", "name": "BENCH replies", "owner": "BENCH"}$load_tags
  ],
  "tasks": [
    {"name": "XBS_ARCV", "description": "Historian for dBase IV (R)", "ct_directory": "$demo",
     "arguments": "$options", "status_tag": "1:20", "message_tag": "3:20"},
    {"name": "LOGGER", "description": "a client that logs rows"},
    {"name": "WATCHER", "description": "a client that registers for rows"},
    {"name": "BENCH", "description": "the benchmark's client"}$load_tasks
  ],
  "timers": [{"ref": "1:11", "kind": "minute"}, {"ref": "1:10", "kind": "tick", "period_ms": 1000}]
}
JSON
"$bin/vq_ctbuild" build tools/examples/xbs_archives.json -C "$demo"
# XBS_ARCV's section: the dBASE engine has no link to lose, so no error code is fatal; an OPEN whose
# database directory is missing or unreadable marks the alias fatal by itself.
cat > "$demo/vidud.ini" <<'INI'
[XBS_ARCV]
INI
