#!/usr/bin/env bash
# The demo's outside readers are checked steps: where one of them cannot run (python3-dbfread under
# the system's Python, XBase::Index's index_dump), the demo fails before it starts anything, with a
# line that names the package to install, and leaves no demo directory behind.
#
#   bash tests/demo/demo_readers.sh BIN DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$1 work=$2
fail() { echo "demo_readers: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/path" "$work/python"
# A PATH that has every program of the system but index_dump.
ln -s /usr/bin/* "$work/path/"
for f in /bin/*; do [ -L "$work/path/${f##*/}" ] || ln -s "$f" "$work/path/"; done
rm -f "$work/path/index_dump"
# A dbfread that cannot be imported, ahead of the installed one.
echo 'raise ImportError("dbfread hidden by the test")' > "$work/python/dbfread.py"

# case: what is taken away | the environment that takes it | the package the demo must name
cases=(
  "index_dump|PATH=$work/path|libdbd-xbase-perl"
  "dbfread|PYTHONPATH=$work/python|python3-dbfread"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what setting package <<< "$c"
  set +e
  env "$setting" bash "$root/scripts/demo.sh" --bin "$bin" --dir "$work/demo-$what" > "$work/$what.out" 2>&1
  code=$?
  set -e
  [ "$code" -ne 0 ] || fail "without $what the demo passed: $(tail -3 "$work/$what.out")"
  grep -q "^demo: .*install $package" "$work/$what.out" ||
    fail "without $what the demo did not say to install $package: $(tail -3 "$work/$what.out")"
  [ ! -e "$work/demo-$what" ] || fail "without $what the demo wrote $work/demo-$what"
done
rm -rf "$work"
echo "demo_readers: a reader that cannot run fails the demo and names its package"
