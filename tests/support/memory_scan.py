#!/usr/bin/env python3
"""What a core file of a running process would show of a text: every readable mapping of the
process that a core holds (those marked "dd", do not dump, are left out, as the system and gdb
leave them out) is read through /proc/PID/mem and searched for the text. Prints one line per hit,
"HEX-ADDRESS MAPPING", and exits 0; exits 3 when the process's memory cannot be opened (a process
that is not dumpable, read by one without CAP_SYS_PTRACE).

A core of a program under AddressSanitizer is the size of its shadow (terabytes, sparse): this
reads what such a core would hold, without writing it.

    memory_scan.py PID TEXT
"""
import re
import sys


def mappings(pid):
    current = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = re.match(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$", line)
            if head:
                if current:
                    yield current
                current = {"start": int(head[1], 16), "end": int(head[2], 16), "perms": head[3],
                           "name": head[4] or "[anonymous]", "flags": ""}
            elif line.startswith("VmFlags:") and current:
                current["flags"] = line.split(":", 1)[1].split()
    if current:
        yield current


def main():
    pid, text = sys.argv[1], sys.argv[2].encode()
    try:
        mem = open(f"/proc/{pid}/mem", "rb", buffering=0)
    except OSError as e:
        print(f"memory_scan: /proc/{pid}/mem: {e.strerror}", file=sys.stderr)
        return 3
    chunk = 1 << 20
    with mem:
        for m in mappings(pid):
            if not m["perms"].startswith("r") or "dd" in m["flags"] or m["name"] == "[vvar]":
                continue
            tail = b""
            pos = m["start"]
            while pos < m["end"]:
                n = min(chunk, m["end"] - pos)
                try:
                    mem.seek(pos)
                    data = mem.read(n)
                except OSError:
                    data = b""
                if not data:
                    tail = b""
                    pos += n
                    continue
                window = tail + data
                base = pos - len(tail)
                for hit in re.finditer(re.escape(text), window):
                    if hit.start() + len(text) > len(tail):
                        print(f"{base + hit.start():x} {m['name']}")
                tail = window[-(len(text) - 1):] if len(text) > 1 else b""
                pos += len(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
