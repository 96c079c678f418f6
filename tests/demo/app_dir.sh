#!/usr/bin/env bash
# The sample application scripts empty only directories they wrote: a new or empty directory is
# taken, one they wrote before (their marker, or from before the marker a kernel.json naming it) is
# emptied and written again, and one holding anyone else's files is refused and left as it was.
#
#   bash tests/demo/app_dir.sh BIN DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 work=$2
fail() { echo "app_dir: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/empty" "$work/theirs/sub"
written() { [ -f "$1/kernel.json" ] && [ -f "$1/.vq-sample-app" ] || fail "$1 was not written"; }

bash scripts/sample_app.sh "$work/new" "$bin" > /dev/null
written "$work/new"
bash scripts/sample_app.sh "$work/empty" "$bin" > /dev/null
written "$work/empty"
# Written again: a file the last run left goes.
touch "$work/new/db/plant/OLD.cdb"
bash scripts/sample_app.sh "$work/new" "$bin" > /dev/null
[ ! -e "$work/new/db/plant/OLD.cdb" ] || fail "a rewritten application keeps an old file"
# An application from before the marker.
rm "$work/new/.vq-sample-app"
bash scripts/sample_app.sh "$work/new" "$bin" > /dev/null
written "$work/new"

# Someone else's directory, given to every writer and to the demo.
echo keep > "$work/theirs/sub/notes.txt"
refused() {
  local code=0
  "$@" > "$work/refused.out" 2>&1 || code=$?
  [ "$code" != 0 ] || fail "$* emptied a directory it did not write"
  grep -q "no .vq-sample-app" "$work/refused.out" || { cat "$work/refused.out"; fail "$*: no reason given"; }
  [ "$(cat "$work/theirs/sub/notes.txt")" = keep ] || fail "$* touched the directory's files"
}
refused bash scripts/sample_app.sh "$work/theirs" "$bin"
refused bash scripts/dsn_sample_app.sh "$work/theirs" "$bin" "DRIVER=none"
refused bash scripts/oci_sample_app.sh "$work/theirs" "$bin" VQTEST
refused bash scripts/tds_sample_app.sh "$work/theirs" "$bin"
refused bash scripts/demo.sh --bin "$bin" --dir "$work/theirs"
rm -rf "$work"
echo "app_dir: written and rewritten where the scripts own the directory, refused elsewhere"
