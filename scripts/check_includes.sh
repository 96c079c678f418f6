#!/usr/bin/env bash
# The layering rules, checked on every #include "..." of the tree:
#   platform/  stands on the OS alone: nothing of lib/, core/, backends/, apps/;
#   lib/       nothing of core/, backends/, apps/;
#   core/      nothing of backends/, apps/;
#   backends/  of core/ only the back-end contract and kit (core/backend/), nothing of apps/;
#   apps/      only core/ headers outside core/backend/ (a main never names its back-end).
# Prints every breach and exits 1 when there is one. Usage: check_includes.sh [source dir]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
status=0
breach() {
  echo "$1: includes \"$2\" ($3)"
  status=1
}
while IFS= read -r file; do
  while IFS= read -r inc; do
    case $file in
      platform/*) case $inc in lib/*|core/*|backends/*|apps/*) breach "$file" "$inc" "platform/ stands on the OS alone";; esac ;;
      lib/*) case $inc in core/*|backends/*|apps/*) breach "$file" "$inc" "lib/ is below the core";; esac ;;
      core/*) case $inc in backends/*|apps/*) breach "$file" "$inc" "the core knows no back-end";; esac ;;
      backends/*)
        case $inc in
          core/backend/*) ;;
          core/*|apps/*) breach "$file" "$inc" "a back-end sees only core/backend/";;
        esac ;;
      apps/*)
        case $inc in
          core/backend/*|backends/*|platform/*) breach "$file" "$inc" "a main includes only core headers";;
          core/*) ;;
          */*) breach "$file" "$inc" "a main includes only core headers";;
        esac ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find platform lib core backends apps -name '*.cc' -o -name '*.h' | sort)
[ $status -eq 0 ] && echo "include rules kept"
exit $status
