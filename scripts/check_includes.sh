#!/usr/bin/env bash
# The layering rules, checked on every #include "..." of the tree:
#   platform/  stands on the OS alone: nothing of lib/, core/, backends/, apps/;
#   lib/       nothing of core/, backends/, apps/;
#   core/      nothing of backends/, apps/; its folders form a stack, each including only those
#              below it: backend < base < protocol < sessions < aliases < push, schema <
#              handlers < program (core/backend/, the contract and kit, includes no other folder);
#   backends/  of core/ only the back-end contract and kit (core/backend/), nothing of apps/;
#   apps/      only core/ headers outside core/backend/ (a main never names its back-end);
#   platform/kernel/kernel_admin.h, the kernel server's own interface, serves the server and its
#              tools alone: a task reaches the kernel through its task calls.
# Prints every breach and exits 1 when there is one. Usage: check_includes.sh [source dir]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
status=0
# The rank of a core folder in the stack; a folder may include only folders of lower rank.
core_rank() {
  case $1 in
    backend) echo 0 ;; base) echo 1 ;; protocol) echo 2 ;; sessions) echo 3 ;; aliases) echo 4 ;;
    push | schema) echo 5 ;; handlers) echo 6 ;; program) echo 7 ;; *) echo -1 ;;
  esac
}
breach() {
  echo "$1: includes \"$2\" ($3)"
  status=1
}
while IFS= read -r file; do
  while IFS= read -r inc; do
    case $inc:$file in
      platform/kernel/kernel_admin.h:platform/kernel/*) ;;
      platform/kernel/kernel_admin.h:*) breach "$file" "$inc" "the kernel server's interface is not a task's";;
    esac
    case $file in
      platform/*) case $inc in lib/*|core/*|backends/*|apps/*) breach "$file" "$inc" "platform/ stands on the OS alone";; esac ;;
      lib/*) case $inc in core/*|backends/*|apps/*) breach "$file" "$inc" "lib/ is below the core";; esac ;;
      core/*)
        case $inc in
          backends/*|apps/*) breach "$file" "$inc" "the core knows no back-end";;
          core/*)
            from=${file#core/}; from=${from%%/*}
            to=${inc#core/}; to=${to%%/*}
            if [ "$from" != "$to" ]; then
              rf=$(core_rank "$from"); rt=$(core_rank "$to")
              if [ "$rf" -lt 0 ] || [ "$rt" -lt 0 ]; then
                breach "$file" "$inc" "core/$from and core/$to must both have a place in the core's stack"
              elif [ "$rt" -ge "$rf" ]; then
                breach "$file" "$inc" "core/$from stands below core/$to in the core's stack"
              fi
            fi ;;
        esac ;;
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
