#!/usr/bin/env python3
"""Who made the memory at each address of a running program built with AddressSanitizer: for each
address (hexadecimal, one a line on standard input, as memory_scan.py prints them, with the
mapping after it) prints one line "HEX-ADDRESS KIND OWNER":

  KIND   the sanitizer's name of the region ("heap", "stack", "global", ...) or "mapping" for an
         address outside its reach (a file or shared mapping: then OWNER is the mapping's name);
  OWNER  for a heap block, the module of the innermost frame of its allocation that is not the
         sanitizer's, the C or C++ runtime's (the program's own file, or a library such as
         libpq.so.5 or libsybdb.so.5); "-" when the sanitizer no longer knows the block's stack.

The program is stopped for a moment under gdb (a process of its user that may trace it: it must
be dumpable), which calls the sanitizer's own lookups in it.

    asan_origin.py PID < HITS
"""
import os
import re
import subprocess
import sys
import tempfile

RUNTIME = re.compile(r"/(libasan|libubsan|liblsan|libc|libstdc\+\+|libgcc_s|libm|ld-linux[^/]*)[.-][^/]*$")

GDB_SCRIPT = r'''
import gdb
locate = "((const char*(*)(void*, char*, unsigned long, void**, unsigned long*))__asan_locate_address)"
alloc = "((unsigned long(*)(void*, void**, unsigned long, int*))__asan_get_alloc_stack)"
scratch = int(gdb.parse_and_eval("(unsigned long)((void*(*)(unsigned long))malloc)(1024)"))
frames = scratch + 64
out = open(OUT, "w")
for addr in ADDRS:
    kind = gdb.parse_and_eval("%s((void*)%d, (char*)%d, 32, (void**)%d, (unsigned long*)%d)"
                              % (locate, addr, scratch, scratch + 32, scratch + 40))
    kind = kind.string() if int(kind) else "unknown"
    pcs = []
    if kind.startswith("heap"):
        n = int(gdb.parse_and_eval("%s((void*)%d, (void**)%d, 100, (int*)%d)"
                                   % (alloc, addr, frames, scratch + 48)))
        for i in range(min(n, 100)):
            pcs.append(int(gdb.parse_and_eval("((unsigned long*)%d)[%d]" % (frames, i))))
    out.write("%x %s %s\n" % (addr, kind, " ".join("%x" % p for p in pcs)))
out.close()
gdb.parse_and_eval("((void(*)(void*))free)((void*)%d)" % scratch)
'''


def modules(pid):
    spans = []
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split(None, 5)
            lo, hi = (int(x, 16) for x in parts[0].split("-"))
            spans.append((lo, hi, parts[5].strip() if len(parts) > 5 else ""))
    return spans


def module_of(spans, pc):
    for lo, hi, name in spans:
        if lo <= pc < hi:
            return name
    return ""


def main():
    pid = sys.argv[1]
    hits = [line.split() for line in sys.stdin if line.strip()]
    if not hits:
        return 0
    spans = modules(pid)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "origins")
        script = os.path.join(tmp, "origin.py")
        with open(script, "w") as f:
            f.write("OUT = %r\nADDRS = %r\n" % (out, [int(h[0], 16) for h in hits]) + GDB_SCRIPT)
        run = subprocess.run(["gdb", "-nx", "-batch", "-p", pid, "-x", script],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if not os.path.exists(out):
            print(run.stdout, file=sys.stderr)
            return 2
        with open(out) as f:
            origins = [line.split() for line in f]
    for hit, origin in zip(hits, origins):
        kind, pcs = origin[1], [int(p, 16) for p in origin[2:]]
        if kind in ("unknown", "shadow-low", "shadow-high", "shadow-gap", "low shadow", "high shadow",
                    "shadow gap") or not kind.startswith(("heap", "stack", "global")):
            mapping = hit[1] if len(hit) > 1 else "-"
            print(f"{hit[0]} mapping {mapping}")
            continue
        owner = "-"
        for pc in pcs:
            name = module_of(spans, pc - 1)
            if name and not RUNTIME.search(name):
                owner = os.path.basename(name)
                break
        if not kind.startswith("heap"):
            owner = hit[1] if len(hit) > 1 else "-"
        print(f"{hit[0]} {kind} {owner}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
