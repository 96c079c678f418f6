#!/usr/bin/env bash
# The layering rules, checked on every #include "..." of the tree:
#   platform/  stands on the OS alone: nothing of lib/, core/, backends/, apps/;
#   lib/       nothing of core/, backends/, apps/;
#   core/      nothing of backends/, apps/; its folders form a stack, each including only those
#              below it: backend < base < protocol < sessions < aliases < push, schema <
#              handlers < program (core/backend/, the contract and kit, includes no other folder);
#   backends/  of core/ only the back-end contract and kit (core/backend/), nothing of apps/; the
#              xBase engine's folders form a stack under its sv_ entries: engine < sql < exec <
#              backends/xbase/ itself;
#   apps/      only core/ headers outside core/backend/ (a main never names its back-end);
#   platform/kernel/kernel_admin.h, the kernel server's own interface, serves the server and its
#              tools alone: a task reaches the kernel through its task calls.
# And platform/ as the one door to the operating system: lib/, core/, backends/ and apps/ include
# no POSIX header (<unistd.h>, <fcntl.h>, <sys/...>, ...) and call none of the environment, file
# lock, file status and process id calls that platform/os/os.h offers (getenv, setenv, flock,
# stat, fstat, lstat, getpid, ...), nor the C++ library's sleeps, monotonic clock and path
# resolution (std::this_thread::sleep_for, std::chrono::steady_clock, std::filesystem::canonical:
# os_sleep_ms, os_monotonic_us, os_real_path). The library's file functions keep its streams.
# And the order of the include lines in every file of the tree (tests/, bench/ and tools/ too): a
# .cc's own header (same path, .h) first, then the system blocks (<...>), then one project block
# ("..."), each block sorted (<sybfront.h> before <sybdb.h>, which needs it).
# And no dead contract function: every sv_ function a back-end defines is declared in core/backend/
# or in a header of its own back-end, and is called (or named, as a layout names its hooks) in its
# program (lib/, platform/, core/, apps/ or the back-end itself) or by the back-end's tests.
# Prints every breach and exits 1 when there is one. Usage: check_includes.sh [source dir]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
status=0
# One pass over every include line (file:line:text), the rules in awk: a shell loop over a thousand
# files took half a minute.
find platform lib core backends apps tests bench tools \( -name '*.cc' -o -name '*.h' \) -print0 2>/dev/null |
  sort -z | { xargs -0 grep -Hn '^[[:space:]]*#[[:space:]]*include' || true; } | LC_ALL=C awk '
# The rank of a core folder in the stack; a folder may include only folders of lower rank.
function rank(f) {
  if (f == "backend") return 0; if (f == "base") return 1; if (f == "protocol") return 2
  if (f == "sessions") return 3; if (f == "aliases") return 4; if (f == "push" || f == "schema") return 5
  if (f == "handlers") return 6; if (f == "program") return 7; return -1
}
function folder(path) { sub(/^core\//, "", path); sub(/\/.*/, "", path); return path }
# The same for the folders of backends/xbase/, its own files (the sv_ entries) on top.
function xrank(f) {
  if (f == "engine") return 0; if (f == "sql") return 1; if (f == "exec") return 2; if (f == "") return 3
  return -1
}
function xfolder(path) { sub(/^backends\/xbase\//, "", path); if (path !~ /\//) return ""; sub(/\/.*/, "", path); return path }
function xname(f) { return f == "" ? "backends/xbase" : "backends/xbase/" f }
function breach(file, inc, why) { printf "%s: includes \"%s\" (%s)\n", file, inc, why; bad = 1 }
function misplaced(why) { printf "%s:%d: %s (include order)\n", file, line, why; bad = 1 }
# The sort key, the name itself but for <sybfront.h>, which sorts just before <sybdb.h>.
function key(name) { return name == "sybfront.h" ? "sybdb.h" : name == "sybdb.h" ? "sybdb.h\001" : name }
function shown(k, name) { return k == "sys" ? "<" name ">" : "\"" name "\"" }
{
  c = index($0, ":"); file = substr($0, 1, c - 1); rest = substr($0, c + 1)
  c = index(rest, ":"); line = substr(rest, 1, c - 1) + 0; text = substr(rest, c + 1)
  kind = text ~ /^[^<"]*</ ? "sys" : "proj"
  inc = text; sub(/^[^<"]*[<"]/, "", inc); sub(/[>"].*/, "", inc)

  # The order, file by file: own header, system blocks, one project block, each sorted.
  if (file != seen) {
    seen = file; own = file; if (!sub(/\.cc$/, ".h", own)) own = ""
    first = 1; in_proj = 0; prev_line = -1
  }
  is_own = kind == "proj" && inc == own
  same_block = line == prev_line + 1
  if (is_own && !first) misplaced(shown(kind, inc) " is the file\x27s own header: it comes first")
  else if (kind == "sys" && in_proj) misplaced(shown(kind, inc) " after a project header: system headers come first")
  else if (kind == "proj" && !is_own && in_proj && !same_block) misplaced(shown(kind, inc) ": the project headers form one block")
  else if (same_block && !prev_own) {
    if (kind != prev_kind) misplaced(shown(kind, inc) " in a block of system headers: a blank line between the two")
    else if (key(inc) < key(prev_inc)) misplaced(shown(kind, inc) " after " shown(prev_kind, prev_inc) ": the block is not sorted")
  }
  if (kind == "proj" && !is_own) in_proj = 1
  first = 0; prev_line = line; prev_kind = kind; prev_inc = inc; prev_own = is_own

  # The operating system through platform/ alone.
  if (kind == "sys" && file ~ /^(lib|core|backends|apps)\// &&
      inc ~ /^((sys|arpa|netinet|linux)\/.*|(unistd|fcntl|dirent|fnmatch|glob|poll|pthread|sched|semaphore|signal|spawn|termios|dlfcn|pwd|grp|syslog|netdb|aio|libgen|utime|wordexp|ftw|mqueue)\.h)$/) {
    printf "%s: includes <%s> (the operating system is platform/\x27s: a POSIX header)\n", file, inc; bad = 1
  }
  # The layering, on the project includes of platform/, lib/, core/, backends/ and apps/.
  if (kind != "proj" || file !~ /^(platform|lib|core|backends|apps)\//) next
  if (inc == "platform/kernel/kernel_admin.h" && file !~ /^platform\/kernel\//)
    breach(file, inc, "the kernel server\x27s interface is not a task\x27s")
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
    else if (file ~ /^backends\/xbase\// && inc ~ /^backends\/xbase\//) {
      from = xfolder(file); to = xfolder(inc)
      if (from != to) {
        rf = xrank(from); rt = xrank(to)
        if (rf < 0 || rt < 0) breach(file, inc, xname(from) " and " xname(to) " must both have a place in the engine\x27s stack")
        else if (rt >= rf) breach(file, inc, xname(from) " stands below " xname(to) " in the engine\x27s stack")
      }
    }
  } else if (file ~ /^apps\//) {
    if (inc ~ /^(core\/backend|backends|platform)\//) breach(file, inc, "a main includes only core headers")
    else if (inc !~ /^core\// && inc ~ /\//) breach(file, inc, "a main includes only core headers")
  }
}
END { if (bad) exit 1; print "include rules kept" }' || status=1

# The code itself, with its comments and literals taken out: the POSIX calls above platform/, and
# where each sv_ function of a back-end is defined, declared and named.
find platform lib core backends apps tests/backends \( -name '*.cc' -o -name '*.h' \) -print0 2>/dev/null |
  sort -z | xargs -0 awk '
# A line of code without its comments and the insides of its string and character literals.
function code(s,   out, i, t) {
  out = ""
  while (s != "") {
    if (in_block) { i = index(s, "*/"); if (!i) return out; s = substr(s, i + 2); in_block = 0; continue }
    if (!match(s, /\/\/|\/\*|"|\x27/)) return out s
    out = out substr(s, 1, RSTART - 1); t = substr(s, RSTART, RLENGTH); s = substr(s, RSTART + RLENGTH)
    if (t == "//") return out
    if (t == "/*") { in_block = 1; continue }
    while (s != "" && substr(s, 1, 1) != t) s = substr(s, substr(s, 1, 1) == "\\" ? 3 : 2)
    s = substr(s, 2); out = out t t
  }
  return out
}
# Whose a file is: "core" for the contract, a back-end (its folder name) for the back-end and its
# tests, "" for what every program links.
function owner(path) {
  if (path ~ /^core\/backend\//) return "core"
  if (path !~ /^(tests\/)?backends\//) return ""
  sub(/^(tests\/)?backends\//, "", path); sub(/\/.*/, "", path); return path
}
FNR == 1 {
  in_block = 0; pending = ""; who = owner(FILENAME); header = FILENAME ~ /\.h$/ && FILENAME !~ /^tests\//
  above_platform = FILENAME ~ /^(lib|core|backends|apps)\//
}
{
  line = code($0)
  if (above_platform && match(line, /(^|[^A-Za-z0-9_.>:])((std)?::)?(getenv|secure_getenv|setenv|unsetenv|putenv|flock|stat|fstat|lstat|fstatat|getpid)[ \t]*\(/)) {
    call = substr(line, RSTART, RLENGTH); sub(/^[^A-Za-z:]*/, "", call); sub(/[ \t]*\($/, "", call)
    printf "%s:%d: calls %s (the operating system is platform/\x27s: platform/os/os.h)\n", FILENAME, FNR, call; bad = 1
  }
  # Around the door through the C++ library: sleeping, the monotonic clock, resolving a path.
  if (above_platform && (match(line, /(^|[^A-Za-z0-9_.>:])(::)?([A-Za-z_][A-Za-z0-9_]*::)*(sleep_for|sleep_until|weakly_canonical|canonical)[ \t]*\(/) ||
                         match(line, /(^|[^A-Za-z0-9_.>:])(::)?([A-Za-z_][A-Za-z0-9_]*::)*steady_clock([^A-Za-z0-9_]|$)/))) {
    call = substr(line, RSTART, RLENGTH); sub(/^[^A-Za-z:]*/, "", call); sub(/[^A-Za-z0-9_]*$/, "", call)
    printf "%s:%d: uses %s (the operating system is platform/\x27s: platform/os/os.h)\n", FILENAME, FNR, call; bad = 1
  }
  # A function\x27s declarator starts its line: type words, then the name and "(", no "=" before it.
  if (pending == "" && match(line, /^[A-Za-z_][^=(;{}]*[^A-Za-z0-9_]sv_[A-Za-z0-9_]+\(/)) {
    head = substr(line, 1, RLENGTH - 1); match(head, /sv_[A-Za-z0-9_]+$/)
    pending = substr(head, RSTART); at = FNR; line = substr(line, length(head) + 1)
  }
  # It declares when ";" ends it, defines when "{" comes first.
  if (pending != "" && (b = index(line, "{")) + (s = index(line, ";"))) {
    if (b && (!s || b < s) && FILENAME ~ /^backends\/.*\.cc$/) defined[who, pending] = FILENAME ":" at
    else if (header) declared[who, pending] = 1
    pending = ""
  }
  # Every other mention is a use, by every program or by one back-end.
  while (match(line, /sv_[A-Za-z0-9_]+/)) {
    if (RSTART == 1 || substr(line, RSTART - 1, 1) !~ /[A-Za-z0-9_]/) used[who, substr(line, RSTART, RLENGTH)] = 1
    line = substr(line, RSTART + RLENGTH)
  }
}
END {
  for (k in defined) {
    split(k, part, SUBSEP); be = part[1]; f = part[2]
    if (!declared["core", f] && !declared[be, f])
      printf "%s: %s is declared neither in core/backend/ nor in a header of backends/%s/\n", defined[k], f, be
    else if (!used[be, f] && !used["", f] && !used["core", f])
      printf "%s: %s is called nowhere in its program nor by its tests (a dead contract function)\n", defined[k], f
    else continue
    bad = 1
  }
  if (bad) exit 1; print "the operating system reached through platform/; every sv_ function of a back-end declared and called"
}' || status=1
exit $status
