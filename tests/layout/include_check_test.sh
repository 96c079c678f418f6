#!/usr/bin/env bash
# Plants one breach at a time in a scratch copy of the tree's sources and expects
# scripts/check_includes.sh to fail on it, naming the file and the rule (the layering, the include
# order, the operating system reached above platform/ by a POSIX header or call or by the C++
# library's sleeps, monotonic clock and path resolution, a dead sv_ function of a back-end); the
# untouched copy, a file whose includes are in order and code that keeps the rules pass.
set -euo pipefail
src=${1:-$(dirname "$0")/../..}
scratch=$(mktemp -d /tmp/include_check.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
for d in platform lib core backends apps tests bench tools; do cp -r "$src/$d" "$scratch/"; done
check() { bash "$src/scripts/check_includes.sh" "$scratch"; }

if ! out=$(check); then
  echo "the clean copy fails the check:"; echo "$out"; exit 1
fi

# file to plant | the header it includes | what the check must say
cases=(
  "core/base/planted.h|core/handlers/request_dispatch.h|core/base stands below core/handlers"
  "core/protocol/planted.cc|core/aliases/aliases.h|core/protocol stands below core/aliases"
  "core/sessions/planted.cc|core/handlers/exec_reply.h|core/sessions stands below core/handlers"
  "core/push/planted.cc|core/schema/schema_tables.h|core/push stands below core/schema"
  "core/backend/planted.cc|core/base/task_state.h|core/backend stands below core/base"
  "core/newfolder/planted.cc|core/base/task_state.h|must both have a place in the core's stack"
  "core/base/planted.cc|backends/xbase/engine/session_record.h|the core knows no back-end"
  "backends/odbc/planted.cc|core/sessions/sessions.h|a back-end sees only core/backend/"
  "lib/planted.cc|core/backend/backend.h|lib/ is below the core"
  "platform/os/planted.cc|lib/log_file.h|platform/ stands on the OS alone"
  "apps/planted.cc|backends/odbc/odbc_backend.h|a main includes only core headers"
  "core/protocol/planted.cc|platform/kernel/kernel_admin.h|the kernel server's interface is not a task's"
  "backends/xbase/planted.cc|platform/kernel/kernel_admin.h|the kernel server's interface is not a task's"
  "backends/xbase/engine/planted.cc|backends/xbase/exec/exec_scan.h|backends/xbase/engine stands below backends/xbase/exec"
  "backends/xbase/engine/planted.h|backends/xbase/sql/sql_parser.h|backends/xbase/engine stands below backends/xbase/sql"
  "backends/xbase/sql/planted.cc|backends/xbase/exec/exec_cursor.h|backends/xbase/sql stands below backends/xbase/exec"
  "backends/xbase/exec/planted.cc|backends/xbase/planted_entries.h|backends/xbase/exec stands below backends/xbase in"
  "backends/xbase/newfolder/planted.cc|backends/xbase/engine/engine_errors.h|must both have a place in the engine's stack"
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
  rmdir "$scratch/core/newfolder" "$scratch/backends/xbase/newfolder" 2>/dev/null || true
done

# The include order: file to plant | its include lines (\n between) | what the check must say
order_cases=(
  "core/base/planted.cc|#include <cstring>\n#include \"core/base/planted.h\"|planted.h\" is the file's own header: it comes first"
  "tests/lib/planted_test.cc|#include \"lib/log_file.h\"\n\n#include <string>|<string> after a project header"
  "bench/planted.cc|#include <vector>\n#include <string>|<string> after <vector>: the block is not sorted"
  "tools/planted.h|#include \"lib/sql_text.h\"\n#include \"lib/log_file.h\"|\"lib/log_file.h\" after \"lib/sql_text.h\""
  "tests/core/planted_fixture.cc|#include <string>\n#include \"lib/log_file.h\"|\"lib/log_file.h\" in a block of system headers"
  "apps/planted.cc|#include \"core/base/task_state.h\"\n\n#include \"lib/log_file.h\"|the project headers form one block"
  "backends/sybase/planted.cc|#include <sybdb.h>\n#include <sybfront.h>|<sybfront.h> after <sybdb.h>"
)
for c in "${order_cases[@]}"; do
  IFS='|' read -r file lines rule <<<"$c"
  printf '%b\n' "$lines" >"$scratch/$file"
  if out=$(check); then
    echo "not caught: the include order of $file"; failed=1
  elif ! grep -F "$file:" <<<"$out" | grep -F "(include order)" | grep -qF "$rule"; then
    echo "caught without its rule: the include order of $file:"; echo "$out"; failed=1
  fi
  rm -f "$scratch/$file"
done
# The orders that are right pass: own header first, system blocks, one project block, and
# <sybfront.h> before <sybdb.h>.
printf '%b\n' '#include "tests/core/planted.h"\n\n#include <sybfront.h>\n#include <sybdb.h>\n\n#include <string>\n#include <string_view>\n\n#include "lib/log_file.h"\n#include "tests/support/run_command.h"' >"$scratch/tests/core/planted.cc"
if ! out=$(check); then
  echo "a file in order fails the check:"; echo "$out"; failed=1
fi
rm -f "$scratch/tests/core/planted.cc"

# The code itself: files to plant (path=text, \n between lines, " ++ " between files) | what the
# check must say of the first file.
code_cases=(
  "core/handlers/planted.cc=#include <unistd.h>|includes <unistd.h> (the operating system is platform/'s"
  "lib/planted.cc=#include <sys/stat.h>|includes <sys/stat.h> (the operating system is platform/'s"
  "backends/odbc/planted.cc=const char* v = std::getenv(\"X\");|:1: calls std::getenv (the operating system is platform/'s"
  "apps/planted.cc=int f(int fd) {\n  return flock(fd, 2);\n}|:2: calls flock"
  "backends/xbase/planted.cc=struct stat st {};\nint g(const char* p) { return ::stat(p, &st); }|:2: calls ::stat"
  "core/base/planted.cc=long p() { return getpid(); }|:1: calls getpid"
  "backends/oracle/planted.cc=void p() {\n  std::this_thread::sleep_for(std::chrono::milliseconds(5));\n}|:2: uses std::this_thread::sleep_for (the operating system is platform/'s"
  "lib/planted.cc=void p() { std::this_thread::sleep_until(t); }|:1: uses std::this_thread::sleep_until"
  "core/handlers/planted.cc=struct g {\n  std::chrono::steady_clock::time_point opened;\n};|:2: uses std::chrono::steady_clock (the operating system is platform/'s"
  "apps/planted.cc=using clock = steady_clock;|:1: uses steady_clock"
  "backends/xbase/engine/planted.cc=std::string r(const char* d) {\n  std::error_code ec;\n  return std::filesystem::canonical(d, ec).string();\n}|:3: uses std::filesystem::canonical (the operating system is platform/'s"
  "core/base/planted.cc=auto r = fs::weakly_canonical(p);|:1: uses fs::weakly_canonical"
  "backends/odbc/planted.cc=int sv_planted(int x) { return x; } ++ backends/odbc/planted.h=int sv_planted(int x);|sv_planted is called nowhere"
  "backends/oracle/planted.cc=int sv_planted(int x) {\n  return x;\n} ++ backends/oracle/planted.h=int sv_planted(int x); ++ backends/xbase/planted.cc=int y = sv_planted(1);|backends/oracle/planted.cc:1: sv_planted is called nowhere"
  "backends/sybase/planted.cc=int sv_planted(int x) { return x; }\nint z = sv_planted(2);|sv_planted is declared neither in core/backend/ nor in a header of backends/sybase/"
)
plant() {  # the files of a case, written; their paths on stdout
  local files=$1 spec
  while [ -n "$files" ]; do
    spec=${files%% ++ *}; [ "$spec" = "$files" ] && files= || files=${files#* ++ }
    [ -n "$spec" ] || continue
    mkdir -p "$scratch/$(dirname "${spec%%=*}")"
    printf '%b\n' "${spec#*=}" >"$scratch/${spec%%=*}"
    echo "${spec%%=*}"
  done
}
for c in "${code_cases[@]}"; do
  IFS='|' read -r files rule <<<"$c"
  planted=$(plant "$files")
  first=$(head -1 <<<"$planted")
  if out=$(check); then
    echo "not caught: the code of $first"; failed=1
  elif ! grep -F "$first" <<<"$out" | grep -qF "$rule"; then
    echo "caught without its rule: the code of $first:"; echo "$out"; failed=1
  fi
  while read -r p; do rm -f "$scratch/$p"; done <<<"$planted"
done
# Code that keeps the rules passes: the OS calls (and the C++ library's sleeps, monotonic clock and
# path resolution) inside platform/, their names in comments, texts and longer names above it, and an sv_ function of a back-end declared in its header and named in
# its own back-end.
kept=$(plant "platform/os/planted.cc=#include <unistd.h>\nlong p() { return getpid() + (std::getenv(\"X\") ? 1 : 0); }\nauto t = std::chrono::steady_clock::now();\nvoid w() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); } ++ core/base/planted.cc=// std::getenv(\"X\") is platform/'s, as std::chrono::steady_clock and sleep_for(1) are\nconst char* t = \"stat(\";\nint s = os_stat(t, nullptr) + xstat(1) + a.stat(2) + b->flock(3) + my_canonical(4) + c.sleep_for(5);\nint steady_clocks = 0; ++ backends/odbc/planted.h=int sv_planted(int x); ++ backends/odbc/planted.cc=int sv_planted(int x) { return x; }\nint (*hook)(int) = sv_planted;")
if ! out=$(check); then
  echo "code that keeps the rules fails the check:"; echo "$out"; failed=1
fi
while read -r p; do rm -f "$scratch/$p"; done <<<"$kept"
[ $failed -eq 0 ] && echo "every planted breach caught"
exit $failed
