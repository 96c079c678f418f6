#!/usr/bin/env bash
# The layering rules, checked on every #include "..." of the tree:
#   platform/  stands on the OS alone: nothing of lib/, core/, backends/, apps/;
#   lib/       nothing of core/, backends/, apps/;
#   core/      nothing of backends/, apps/; its folders form a stack, each including only those
#              below it: backend < base < protocol < sessions < aliases < push, schema <
#              handlers < program (core/backend/, the contract and kit, includes no other folder);
#   backends/  of core/ only the back-end contract and kit (core/backend/), nothing of apps/;
#   apps/      only core/ headers outside core/backend/ (a main never names its back-end).
# Prints every breach and exits 1 when there is one. Usage: check_includes.sh [source dir]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
# One pass over every include line (file:text), the rules in awk: a shell loop over a thousand
# files took half a minute.
find platform lib core backends apps \( -name '*.cc' -o -name '*.h' \) -print0 | sort -z |
  { xargs -0 grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true; } | awk '
# The rank of a core folder in the stack; a folder may include only folders of lower rank.
function rank(f) {
  if (f == "backend") return 0; if (f == "base") return 1; if (f == "protocol") return 2
  if (f == "sessions") return 3; if (f == "aliases") return 4; if (f == "push" || f == "schema") return 5
  if (f == "handlers") return 6; if (f == "program") return 7; return -1
}
function folder(path) { sub(/^core\//, "", path); sub(/\/.*/, "", path); return path }
function breach(file, inc, why) { printf "%s: includes \"%s\" (%s)\n", file, inc, why; bad = 1 }
{
  colon = index($0, ":"); file = substr($0, 1, colon - 1); inc = substr($0, colon + 1)
  sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
  if (file ~ /^platform\//) {
    if (inc ~ /^(lib|core|backends|apps)\//) breach(file, inc, "platform/ stands on the OS alone")
  } else if (file ~ /^lib\//) {
    if (inc ~ /^(core|backends|apps)\//) breach(file, inc, "lib/ is below the core")
  } else if (file ~ /^core\//) {
    if (inc ~ /^(backends|apps)\//) breach(file, inc, "the core knows no back-end")
    else if (inc ~ /^core\//) {
      from = folder(file); to = folder(inc)
      if (from != to) {
        rf = rank(from); rt = rank(to)
        if (rf < 0 || rt < 0) breach(file, inc, "core/" from " and core/" to " must both have a place in the core\x27s stack")
        else if (rt >= rf) breach(file, inc, "core/" from " stands below core/" to " in the core\x27s stack")
      }
    }
  } else if (file ~ /^backends\//) {
    if (inc !~ /^core\/backend\// && inc ~ /^(core|apps)\//) breach(file, inc, "a back-end sees only core/backend/")
  } else if (file ~ /^apps\//) {
    if (inc ~ /^(core\/backend|backends|platform)\//) breach(file, inc, "a main includes only core headers")
    else if (inc !~ /^core\// && inc ~ /\//) breach(file, inc, "a main includes only core headers")
  }
}
END { if (bad) exit 1; print "include rules kept" }'
