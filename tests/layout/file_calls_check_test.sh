#!/usr/bin/env bash
# Plants one breach at a time in a scratch tree of a few small files, compiled into objects laid
# out as the build lays them out, and expects scripts/check_file_calls.sh to fail on it, naming
# the breach: a file that calls one the guide lists after it, a file of the folder the guide's
# list leaves out, a back-end without a list, two files that call each other in a folder without
# a list. The tree as first written, and a file in a subfolder the list does not name, pass.
# Usage: file_calls_check_test.sh source-dir c++-compiler
set -euo pipefail
src=${1:?usage: file_calls_check_test.sh source-dir c++-compiler}
cxx=${2:?usage: file_calls_check_test.sh source-dir c++-compiler}
scratch=$(mktemp -d /tmp/file_calls_check.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts" "$scratch/docs"
cp "$src/scripts/check_file_calls.sh" "$scratch/scripts/"
# The guide's lists: fake's ends at the next bullet, which names a file of fake's folder.
cat >"$scratch/docs/development.md" <<'EOF'
- backends/fake (FAKE_ARCV): `fake_backend.h`, `fake_codes` (the codes, `fake_code_for`),
  `fake_prepare`, `fake_exec` (the rows), `fake_layout`.
- backends/other (OTHER_ARCV): `other_one`, `fake_missing`.
EOF

# Writes a source file (path=text) and its object where the build keeps it.
plant() {
  local path=${1%%=*} text=${1#*=}
  local folder=${path%/*} name=${path##*/}
  local sub=
  case $folder in backends/fake/*) sub=${folder#backends/fake/}/ folder=backends/fake ;; esac
  mkdir -p "$scratch/$folder/$sub" "$scratch/build/$folder/CMakeFiles/x.dir/$sub"
  printf '%b\n' "$text" >"$scratch/$folder/$sub$name"
  "$cxx" -c -o "$scratch/build/$folder/CMakeFiles/x.dir/$sub$name.o" "$scratch/$folder/$sub$name"
}
unplant() {
  local path=${1%%=*}
  local folder=${path%/*} name=${path##*/}
  rm -f "$scratch/$path" "$scratch/build/$folder/CMakeFiles/x.dir/$name.o"
}
check() { bash "$scratch/scripts/check_file_calls.sh" "$scratch/build" backends/fake core/fake "$@"; }

# The clean tree: each file calls only those listed before it; core/fake has no list. In the
# cases a call against the order closes a circle (fake_codes) or does not (fake_exec).
plant "backends/fake/fake_codes.cc=int fake_code_for(int c) { return -c; }"
plant "backends/fake/fake_prepare.cc=int fake_code_for(int);\nint fake_prepare() { return fake_code_for(1); }"
plant "backends/fake/fake_exec.cc=int fake_prepare();\nint fake_exec() { return fake_prepare(); }"
plant "backends/fake/fake_layout.cc=int fake_code_for(int);\nint fake_layout() { return fake_code_for(3); }"
plant "core/fake/one.cc=int core_two();\nint core_one() { return core_two(); }"
plant "core/fake/two.cc=int core_two() { return 2; }"
failed=0
if ! out=$(check); then
  echo "the clean tree fails the check:"; echo "$out"; exit 1
fi

# file to plant (path=text) | what the check must say
cases=(
  "backends/fake/fake_codes.cc=int fake_exec();\nint fake_code_for(int c) { return c ? fake_exec() : 0; }|backends/fake/fake_codes.cc calls backends/fake/fake_exec.cc, listed after it in docs/development.md (fake_exec())"
  "backends/fake/fake_exec.cc=int fake_layout();\nint fake_exec() { return fake_layout(); }|backends/fake/fake_exec.cc calls backends/fake/fake_layout.cc, listed after it"
  "backends/fake/fake_missing.cc=int fake_missing() { return 3; }|backends/fake/fake_missing.cc is not in the list of its files in docs/development.md"
  "core/fake/two.cc=int core_one();\nint core_two() { return core_one(); }|core/fake: files that call each other"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file rule <<<"$c"
  path=${file%%=*}
  kept=
  [ -f "$scratch/$path" ] && kept=$(cat "$scratch/$path")
  plant "$file"
  if out=$(check); then
    echo "not caught: ${path}"; failed=1
  elif ! grep -qF "$rule" <<<"$out"; then
    echo "caught without its rule: $path:"; echo "$out"; failed=1
  fi
  if [ -n "$kept" ]; then plant "$path=$kept"; else unplant "$path"; fi
done

# A back-end the guide gives no list.
plant "backends/nolist/one.cc=int nolist_one() { return 1; }"
if out=$(check backends/nolist); then
  echo "not caught: backends/nolist without a list"; failed=1
elif ! grep -qF "backends/nolist: no list of its files in docs/development.md" <<<"$out"; then
  echo "caught without its rule: backends/nolist without a list:"; echo "$out"; failed=1
fi

# A file in a subfolder is no file of the list, and the tree passes again after every case.
plant "backends/fake/engine/helper.cc=int fake_code_for(int);\nint helper() { return fake_code_for(2); }"
if ! out=$(check); then
  echo "a subfolder's file or a restored tree fails the check:"; echo "$out"; failed=1
fi
[ $failed -eq 0 ] && echo "every planted breach caught"
exit $failed
