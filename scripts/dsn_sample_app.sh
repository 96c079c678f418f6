#!/usr/bin/env bash
# Writes DSN_ARCV's sample application into DIR: the kernel server's configuration (the domain
# PLANT, the minute tag and the key-10 tick driven by the server, the status and message tags and
# request mailbox of DSN_ARCV and of its instances 1 and 2 (tasks DSN_ARCV1 and DSN_ARCV2), the tags
# of the database alias PLANT, and the client tasks LOGGER, WATCHER and BENCH with their reply
# mailboxes 5:2, 5:3 and 5:4),
# the archives made with the CT builder of BIN (the task archive PLANT/ct/dsnhist.ct with, for each
# instance 0, 1 and 2, the alias PLANT on the data source CONNECTION and the instance's mailbox
# table; the domain's plant/ct/global.ct; ct/dbschema.ct with the tag-log schema) and the settings
# file vidud.ini with the fatal error codes of a lost PostgreSQL connection.
#
# DIR is new, empty or one that a sample application script wrote: any other is refused, not
# emptied (scripts/app_dir.sh).
#
#   bash scripts/dsn_sample_app.sh DIR BIN CONNECTION [DSN_ARCV-OPTIONS]
#
# CONNECTION is an ODBC connection string with DRIVER= or DSN= (for the local PostgreSQL through
# psqlODBC: "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so;SERVERNAME=/var/run/postgresql;
# DATABASE=postgres;UID=me"). Tags and mailboxes of instance N: status 1:4N, message 3:4N, requests
# 5:4N (N = 0, 1, 2: 1:40, 1:41, 1:42 ...).
set -euo pipefail
cd "$(dirname "$0")/.."
app=$1 bin=$2 connection=$3 options=${4:--L 1 -V 1}
source scripts/app_dir.sh
app_dir_claim "$app"
python3 - "$app" "$connection" "$options" <<'PY'
import json, sys
app, connection, options = sys.argv[1:4]
tags = [
    {"ref": "1:11", "type": "analog", "name": "minute"},
    {"ref": "1:10", "type": "long", "name": "key10 tick"},
    {"ref": "1:30", "type": "analog", "name": "PLANT control"},
    {"ref": "1:31", "type": "analog", "name": "PLANT status"},
    {"ref": "3:31", "type": "message", "name": "PLANT message", "capacity": 80},
    {"ref": "5:2", "type": "mailbox", "name": "LOGGER replies", "owner": "LOGGER"},
    {"ref": "5:3", "type": "mailbox", "name": "WATCHER replies", "owner": "WATCHER"},
    {"ref": "5:4", "type": "mailbox", "name": "BENCH replies", "owner": "BENCH"},
]
tasks = []
archive_tables = []
for n in (0, 1, 2):
    task = "DSN_ARCV" + (str(n) if n else "")
    tags += [{"ref": f"1:4{n}", "type": "analog", "name": f"{task} status"},
             {"ref": f"3:4{n}", "type": "message", "name": f"{task} message", "capacity": 80},
             {"ref": f"5:4{n}", "type": "mailbox", "name": f"{task} requests", "owner": task}]
    arguments = options + (f" -U {n}" if n else "")
    tasks.append({"name": task, "description": "Historian for ODBC", "ct_directory": app,
                  "arguments": arguments, "status_tag": f"1:4{n}", "message_tag": f"3:4{n}"})
    # Only instance 0 has the alias's tags: the instances share one data source, not its state.
    alias = {"name": "PLANT", "connection": connection}
    if n == 0:
        alias.update({"control_tag": "PLANT_CONTROL", "status_tag": "PLANT_STATUS", "message_tag": "PLANT_MESSAGE"})
    archive_tables += [
        {"layout": "alias_dsn", "name": "ALIAS", "header": {"instance": n}, "records": [alias]},
        {"layout": "mailbox", "name": "MAILBOX", "header": {"instance": n}, "records": [f"MBX{n}"]},
    ]
tasks += [{"name": "LOGGER", "description": "a client that logs rows"},
          {"name": "WATCHER", "description": "a client that registers for rows"},
          {"name": "BENCH", "description": "the benchmark's client"}]
kernel = {
    "environment": {"VQDOMAIN": "PLANT", "VQAPP": app},
    "limits": {"messages": 8192, "heap_bytes": 16777216},
    "tags": tags,
    "tasks": tasks,
    "timers": [{"ref": "1:11", "kind": "minute"}, {"ref": "1:10", "kind": "tick", "period_ms": 1000}],
}
json.dump(kernel, open(f"{app}/kernel.json", "w"), indent=2)
archives = {
    "tags": {"MINUTE": "1:11", "TICK": "1:10", "MBX0": "5:40", "MBX1": "5:41", "MBX2": "5:42",
             "PLANT_CONTROL": "1:30", "PLANT_STATUS": "1:31", "PLANT_MESSAGE": "3:31"},
    "archives": {
        "PLANT/ct/dsnhist.ct": {"version": "0x300", "tables": archive_tables},
        "plant/ct/global.ct": {"tables": [{"layout": "global", "name": "GLOBAL",
                                           "records": [{"key": 11, "tag": "MINUTE"}, {"key": 10, "tag": "TICK"}]}]},
        "ct/dbschema.ct": {"tables": [
            {"layout": "schema", "name": "OPEREVENT", "header": {"schema": "OPEREVENT", "max_records": 0},
             "records": [{"role": 1, "column": "LOGTIME", "type": "DATE"},
                         {"role": 4, "column": "OPERNAME", "type": "CHAR", "size": "20"},
                         {"role": 6, "column": "EVNTYPE", "type": "INTEGER"},
                         {"role": 7, "column": "EVNTMSG", "type": "CHAR", "size": "80"}]},
            {"layout": "taglog", "name": "TAGLOGS",
             "records": [{"max_records": 0, "tagname_width": 16, "table": "TAGLOG",
                          "value_type": "FLOAT", "value_size": ""}]},
        ]},
    },
}
json.dump(archives, open(f"{app}/archives.json", "w"), indent=2)
PY
"$bin/vq_ctbuild" build "$app/archives.json" -C "$app"
# Each product's section: a lost connection (08S01, and the server's shutdown 57P01 and lost link
# 08006 on PostgreSQL) marks the alias fatal, and the next request reconnects it.
cat > "$app/vidud.ini" <<'INI'
[PostgreSQL]
FatalErrorCodes="08S01", "57P01", "08006"

[MariaDB]
FatalErrorCodes="08S01", "HY000(2006)", "HY000(2013)"

[SQLite]
FatalErrorCodes="08S01"
INI
