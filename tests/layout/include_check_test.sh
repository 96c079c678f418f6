#!/usr/bin/env bash
# Plants one breach at a time in a scratch copy of the tree's sources and expects
# scripts/check_includes.sh to fail on it, naming the file and the rule; the untouched copy passes.
set -euo pipefail
src=${1:-$(dirname "$0")/../..}
scratch=$(mktemp -d /tmp/include_check.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cp -r "$src/platform" "$src/lib" "$src/core" "$src/backends" "$src/apps" "$scratch/"
check() { bash "$src/scripts/check_includes.sh" "$scratch"; }

if ! out=$(check); then
  echo "the clean copy fails the check:"; echo "$out"; exit 1
fi

# file to plant | the header it includes | what the check must say
cases=(
  "core/base/planted.h|core/handlers/request_dispatch.h|core/base stands below core/handlers"
  "core/protocol/planted.cc|core/aliases/aliases.h|core/protocol stands below core/aliases"
  "core/sessions/planted.cc|core/handlers/statement_handlers.h|core/sessions stands below core/handlers"
  "core/push/planted.cc|core/schema/schema_tables.h|core/push stands below core/schema"
  "core/backend/planted.cc|core/base/task_state.h|core/backend stands below core/base"
  "core/newfolder/planted.cc|core/base/task_state.h|must both have a place in the core's stack"
  "core/base/planted.cc|backends/xbase/engine_session.h|the core knows no back-end"
  "backends/odbc/planted.cc|core/sessions/sessions.h|a back-end sees only core/backend/"
  "lib/planted.cc|core/backend/backend.h|lib/ is below the core"
  "platform/os/planted.cc|lib/log_file.h|platform/ stands on the OS alone"
  "apps/planted.cc|backends/odbc/odbc_backend.h|a main includes only core headers"
  "core/protocol/planted.cc|platform/kernel/kernel_admin.h|the kernel server's interface is not a task's"
  "backends/xbase/planted.cc|platform/kernel/kernel_admin.h|the kernel server's interface is not a task's"
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r file inc rule <<<"$c"
  mkdir -p "$scratch/$(dirname "$file")"
  printf '#include "%s"\n' "$inc" >"$scratch/$file"
  if out=$(check); then
    echo "not caught: $file including $inc"; failed=1
  elif ! grep -F "$file: includes \"$inc\" (" <<<"$out" | grep -qF "$rule"; then
    echo "caught without its rule: $file including $inc:"; echo "$out"; failed=1
  fi
  rm -f "$scratch/$file"
  rmdir "$scratch/core/newfolder" 2>/dev/null || true
done
[ $failed -eq 0 ] && echo "every planted breach caught"
exit $failed
