#!/usr/bin/env bash
# The files of a folder call one way: no two .cc files of it call each other, directly or through
# others of the folder. Read from the built objects' symbols, so that a call through an accessor
# or a hook counts as much as one a header shows: file A calls file B when A's object leaves
# undefined a symbol that B's object defines (global definitions only: an inline function, a
# template or an inline function's static, weak or unique in every object that carries it, is
# no one file's). Prints each circle of files with the symbols that close it and exits 1 when
# there is one.
# A folder whose files docs/development.md lists in order (the bullet "- backends/oracle (...):"
# of its back-end's files; every back-end has one) must also keep that order: a file calls only
# those listed before it, and every .cc directly in the folder is listed. Prints each call
# against the order, each file left out and a back-end without its list.
# Usage: check_file_calls.sh build-dir folder... (folders as in the source tree: backends/odbc)
set -euo pipefail
build=$(cd "${1:?usage: check_file_calls.sh build-dir folder...}" && pwd)
cd "$(dirname "$0")/.."
shift
[ $# -gt 0 ] || { echo "usage: check_file_calls.sh build-dir folder..." >&2; exit 2; }
status=0
scratch=$(mktemp)
trap 'rm -f "$scratch"' EXIT
guide=docs/development.md
# The folder's .cc files as the guide's bullet for it names them, in order (first mention), or
# nothing: the bullet's backquoted names that are the folder's own .cc files.
listed_order() {
  [ -f "$guide" ] || return 0
  local name seen=" "
  for name in $(awk -v head="- $1 (" '
      on && !/^  / { exit }
      on || index($0, head) == 1 { on = 1; print }' "$guide" | grep -o '`[^`]*`' | tr -d '`'); do
    [ -f "$1/$name.cc" ] || continue
    case $seen in *" $name "*) continue ;; esac
    seen="$seen$name "
    printf '%s ' "$name"
  done
}
for folder in "$@"; do
  # The objects of the folder's files: those of the targets its own CMakeLists.txt defines, or of
  # the nearest folder above it that builds them (tools/ builds tools/tds_server's files).
  home=$folder below=
  while [ ! -d "$build/$home/CMakeFiles" ] && [[ $home == */* ]]; do
    below=${home##*/}${below:+/$below}
    home=${home%/*}
  done
  objects=$({ find "$build/$home/CMakeFiles" -path "*.dir/${below:+$below/}*" -name '*.cc.o' 2>/dev/null || true; } | sort)
  if [ -z "$objects" ]; then
    echo "$folder: no objects under $build/$home (built?)" >&2
    status=1
    continue
  fi
  order=$(listed_order "$folder")
  case $folder in
    backends/*) [ -n "$order" ] || { echo "$folder: no list of its files in $guide"; status=1; } ;;
  esac
  # The objects of source files still there (a removed file's object may stay behind).
  kept=()
  for o in $objects; do
    name=${o#*.dir/}
    [ -f "$home/${name%.o}" ] && kept+=("$o")
  done
  # One line per symbol: the file (its source path), D or U, the symbol; from readelf's symbol
  # tables (Num: Value Size Type Bind Vis Ndx Name), all objects in one run.
  readelf -sW "${kept[@]}" | awk -v home="$home" '
    /^File: / { f = $2; sub(/.*\.dir\//, "", f); sub(/\.o$/, "", f); f = home "/" f; next }
    $1 !~ /:$/ || NF < 8 { next }
    $7 == "UND" { print f, "U", $8; next }
    $5 == "GLOBAL" && ($4 == "FUNC" || $4 == "OBJECT") { print f, "D", $8 }' |
    LC_ALL=C awk -v folder="$folder" -v order="$order" -v guide="$guide" '
    $2 == "D" { owner[$3] = $1; files[$1] = 1; next }
    { files[$1] = 1; used[n++] = $1 SUBSEP $3 }
    END {
      for (i = 0; i < n; ++i) {
        split(used[i], p, SUBSEP)
        if (!(p[2] in owner) || owner[p[2]] == p[1]) continue
        a = p[1]; b = owner[p[2]]
        calls[a, b] = 1
        if (!((a, b) in why)) why[a, b] = p[2]
      }
      # Which files reach which, through any chain of calls.
      for (a in files) for (b in files) reach[a, b] = (a, b) in calls
      for (k in files) for (a in files) if (reach[a, k]) for (b in files) if (reach[k, b]) reach[a, b] = 1
      bad = 0
      for (a in files) {
        if (a in done) continue
        circle = ""
        for (b in files) if (b != a && reach[a, b] && reach[b, a]) { circle = circle " " b; done[b] = 1 }
        if (circle == "") continue
        done[a] = 1; bad = 1
        printf "%s: files that call each other: %s%s\n", folder, a, circle
        split(a circle, members, " ")
        for (i in members) for (j in members) {
          x = members[i]; y = members[j]
          if (x != y && (x, y) in calls) printf "  %s -> %s (%s)\n", x, y, why[x, y]
        }
      }
      # The listed order: a call to a file listed later, a file of the folder itself not listed.
      listed = split(order, names, " ")
      for (i = 1; i <= listed; ++i) place[folder "/" names[i] ".cc"] = i
      if (listed == 0) exit bad
      for (a in files) {
        rest = substr(a, length(folder) + 2)
        if (!(a in place) && index(rest, "/") == 0) {
          printf "%s: %s is not in the list of its files in %s\n", folder, a, guide; bad = 1
        }
        for (b in files)
          if ((a, b) in calls && (a in place) && (b in place) && place[a] < place[b]) {
            printf "%s: %s calls %s, listed after it in %s (%s)\n", folder, a, b, guide, why[a, b]; bad = 1
          }
      }
      exit bad
    }' >"$scratch" || status=1
  # The symbols in their source names where the tool is there.
  if command -v c++filt >/dev/null; then c++filt <"$scratch"; else cat "$scratch"; fi
done
exit $status
