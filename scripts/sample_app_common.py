"""What the historians' sample applications share, written by scripts/*_sample_app.sh.

write_app(APP, ...) writes APP/kernel.json and APP/archives.json: the domain PLANT with the minute
tag and the key-10 tick (once a second: clients count their time-outs in it) driven by the server, the tags of the
database alias PLANT, the client tasks LOGGER, WATCHER and BENCH with their reply mailboxes 5:2, 5:3
and 5:4, the domain's plant/ct/global.ct and ct/dbschema.ct with the tag-log schema. The program's
own part stands beside it in its script: its tags and tasks, its task archive's path and tables, and
the archive tag names those tables use.
"""
import json

CLIENTS = [("LOGGER", "5:2", "a client that logs rows"),
           ("WATCHER", "5:3", "a client that registers for rows"),
           ("BENCH", "5:4", "the benchmark's client")]


def write_app(app, *, tags, tasks, archive, tables, archive_tags):
    kernel_tags = [{"ref": "1:11", "type": "analog", "name": "minute"},
                   {"ref": "1:10", "type": "long", "name": "key10 tick"}]
    timers = [{"ref": "1:11", "kind": "minute"}, {"ref": "1:10", "kind": "tick", "period_ms": 1000}]
    global_keys = [{"key": 11, "tag": "MINUTE"}, {"key": 10, "tag": "TICK"}]
    names = {"MINUTE": "1:11", "TICK": "1:10"}
    kernel_tags += [{"ref": "1:30", "type": "analog", "name": "PLANT control"},
                    {"ref": "1:31", "type": "analog", "name": "PLANT status"},
                    {"ref": "3:31", "type": "message", "name": "PLANT message", "capacity": 80}]
    kernel_tags += tags
    kernel_tags += [{"ref": ref, "type": "mailbox", "name": f"{name} replies", "owner": name}
                    for name, ref, _ in CLIENTS]
    kernel = {
        "environment": {"VQDOMAIN": "PLANT", "VQAPP": app},
        "limits": {"messages": 8192, "heap_bytes": 16777216},
        "tags": kernel_tags,
        "tasks": tasks + [{"name": name, "description": text} for name, _, text in CLIENTS],
        "timers": timers,
    }
    with open(f"{app}/kernel.json", "w") as out:
        json.dump(kernel, out, indent=2)
    names.update({"PLANT_CONTROL": "1:30", "PLANT_STATUS": "1:31", "PLANT_MESSAGE": "3:31"})
    names.update(archive_tags)
    archives = {
        "tags": names,
        "archives": {
            archive: {"version": "0x300", "tables": tables},
            "plant/ct/global.ct": {"tables": [{"layout": "global", "name": "GLOBAL", "records": global_keys}]},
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
    with open(f"{app}/archives.json", "w") as out:
        json.dump(archives, out, indent=2)
