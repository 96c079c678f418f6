#!/usr/bin/env python3
"""The shell blocks of README.md and docs/*.md, page by page, as the docs test runs them.

  docs_blocks.py SOURCE-DIR OUT-DIR

A block fenced as ```sh run is a step a user is told to run; ```sh build is a build step (the test
checks its --target names against the test build). Writes OUT-DIR/pages.txt, one line a page that
has blocks to run (its name), OUT-DIR/<n>.page.sh for each (every block wrapped by the runner's
begin and end calls, with its page and line), and OUT-DIR/targets.txt, every program a build block
names, one a line with its page and line.
"""
import os
import re
import sys

FENCE = re.compile(r"^```(\S*)(?:\s+(\S+))?\s*$")


def blocks(path):
    """(kind, first line, text) of every fenced block of the page marked run or build."""
    found = []
    kind = None
    start = 0
    lines = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if kind is None:
                m = FENCE.match(line)
                if m:
                    kind = (m.group(1) or "", m.group(2) or "")
                    start, lines = number + 1, []
            elif line.startswith("```"):
                lang, mark = kind
                if lang in ("sh", "bash") and mark in ("run", "build"):
                    found.append((mark, start, "\n".join(lines) + "\n"))
                kind = None
            else:
                lines.append(line)
    if kind is not None:
        sys.exit(f"{path}: a fenced block from line {start - 1} is never closed")
    return found


def main():
    source, out = sys.argv[1], sys.argv[2]
    pages = ["README.md"] + sorted(
        os.path.join("docs", n) for n in os.listdir(os.path.join(source, "docs")) if n.endswith(".md"))
    run_pages = []
    targets = []
    for page in pages:
        found = blocks(os.path.join(source, page))
        runs = [b for b in found if b[0] == "run"]
        for mark, line, text in found:
            if mark != "build":
                continue
            for m in re.finditer(r"--target((?:\s+[A-Za-z0-9_]+)+)", text):
                targets += [f"{t} {page}:{line}" for t in m.group(1).split()]
        if not runs:
            continue
        n = len(run_pages)
        run_pages.append(page)
        with open(os.path.join(out, f"{n}.page.sh"), "w", encoding="utf-8") as f:
            for _, line, text in runs:
                f.write(f"docs_begin '{page}:{line}'\n{text}docs_end\n")
    with open(os.path.join(out, "pages.txt"), "w", encoding="utf-8") as f:
        f.write("".join(p + "\n" for p in run_pages))
    with open(os.path.join(out, "targets.txt"), "w", encoding="utf-8") as f:
        f.write("".join(t + "\n" for t in targets))


main()
