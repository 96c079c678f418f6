#!/usr/bin/env bash
# The files of a folder call one way: no two .cc files of it call each other, directly or through
# others of the folder. Read from the built objects' symbols, so that a call through an accessor
# or a hook counts as much as one a header shows: file A calls file B when A's object leaves
# undefined a symbol that B's object defines (global definitions only: an inline function, a
# template or an inline function's static, weak or unique in every object that carries it, is
# no one file's). Prints each circle of files with the symbols that close it and exits 1 when
# there is one.
# Usage: check_file_calls.sh build-dir folder... (folders as in the source tree: backends/odbc)
set -euo pipefail
build=$(cd "${1:?usage: check_file_calls.sh build-dir folder...}" && pwd)
cd "$(dirname "$0")/.."
shift
[ $# -gt 0 ] || { echo "usage: check_file_calls.sh build-dir folder..." >&2; exit 2; }
status=0
scratch=$(mktemp)
trap 'rm -f "$scratch"' EXIT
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
    LC_ALL=C awk -v folder="$folder" '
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
      exit bad
    }' >"$scratch" || status=1
  # The symbols in their source names where the tool is there.
  if command -v c++filt >/dev/null; then c++filt <"$scratch"; else cat "$scratch"; fi
done
exit $status
