# Adds a database alias to a sample application: a copy of instance 0's alias PLANT named NAME, on
# the same database, without a control tag, with a status tag (analog, STATUS-REF) and a message tag
# (MESSAGE-REF) of its own. The archives' description is ARCHIVES-JSON (built again by the caller
# with vq_ctbuild); the tags go into KERNEL-JSON too.
#
#   python3 tests/support/add_alias.py KERNEL-JSON ARCHIVES-JSON NAME STATUS-REF MESSAGE-REF
import json
import sys

kernel_path, archives_path, name, status_ref, message_ref = sys.argv[1:6]
with open(kernel_path) as f:
    kernel = json.load(f)
with open(archives_path) as f:
    archives = json.load(f)
kernel["tags"] += [{"ref": status_ref, "type": "analog", "name": f"{name} status"},
                   {"ref": message_ref, "type": "message", "name": f"{name} message", "capacity": 80}]
archives["tags"].update({f"{name}_STATUS": status_ref, f"{name}_MESSAGE": message_ref})
added = False
for archive in archives["archives"].values():
    for table in archive.get("tables", []):
        if not table["layout"].startswith("alias") or table.get("header", {}).get("instance", 0) != 0:
            continue
        plant = next(r for r in table["records"] if r["name"] == "PLANT")
        alias = {k: v for k, v in plant.items() if k != "control_tag"}
        alias.update(name=name, status_tag=f"{name}_STATUS", message_tag=f"{name}_MESSAGE")
        table["records"].append(alias)
        added = True
if not added:
    sys.exit(f"add_alias: no alias table with PLANT in {archives_path}")
with open(kernel_path, "w") as f:
    json.dump(kernel, f, indent=2)
with open(archives_path, "w") as f:
    json.dump(archives, f, indent=2)
