# Adds client tasks to a kernel server configuration written by a sample application script: PREFIX1
# to PREFIXCOUNT, each owning the reply mailbox 5:(FIRST + i - 1).
#
#   python3 tests/support/add_clients.py KERNEL-JSON PREFIX COUNT FIRST
import json
import sys

path, prefix, count, first = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with open(path) as f:
    kernel = json.load(f)
for i in range(1, count + 1):
    name = f"{prefix}{i}"
    kernel["tags"].append({"ref": f"5:{first + i - 1}", "type": "mailbox", "name": f"{name} replies", "owner": name})
    kernel["tasks"].append({"name": name, "description": "a test client"})
with open(path, "w") as f:
    json.dump(kernel, f, indent=2)
