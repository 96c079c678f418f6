#!/usr/bin/env bash
# The sample application scripts empty only directories they wrote: a new or empty directory is
# taken, one holding their marker is emptied and written again, and any other is refused and left
# as it was, byte for byte: an operator's application set up by hand (its kernel.json naming the
# directory as VQAPP, as every configuration written from the README does, and a database in it)
# as much as any other folder. A writer that fails leaves no claimed directory behind.
#
#   bash tests/demo/app_dir.sh BIN DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 work=$2
fail() { echo "app_dir: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/empty"
written() { [ -f "$1/kernel.json" ] && [ -f "$1/.vq-sample-app" ] || fail "$1 was not written"; }
# The writers, each with the arguments it needs besides DIR and BIN (no database is reached).
export VQ_OCI_CONNINFO="host=$work/no-server dbname=postgres" VQ_DSN_CONNECTION=DRIVER=none
writers=(
  "sample_app.sh"
  "dsn_sample_app.sh"
  "oci_sample_app.sh VQTEST"
  "tds_sample_app.sh VQTDS"
)
write() {  # write WRITER DIR BIN
  local words=($1)
  bash "scripts/${words[0]}" "$2" "$3" "${words[@]:1}"
}

bash scripts/sample_app.sh "$work/new" "$bin" > /dev/null
written "$work/new"
bash scripts/sample_app.sh "$work/empty" "$bin" > /dev/null
written "$work/empty"
# Written again: a file the last run left goes.
touch "$work/new/db/plant/OLD.cdb"
bash scripts/sample_app.sh "$work/new" "$bin" > /dev/null
[ ! -e "$work/new/db/plant/OLD.cdb" ] || fail "a rewritten application keeps an old file"
# A relative DIR counts from the caller's working directory, not from the scripts' own.
(cd "$work" && bash "$OLDPWD/scripts/sample_app.sh" relative "$bin" > /dev/null)
written "$work/relative"
grep -qF "\"VQAPP\": \"$work/relative\"" "$work/relative/kernel.json" || fail "a relative DIR is not made absolute"

# An operator's own application, written by hand from the README, with a database and notes.
theirs=$work/theirs
mkdir -p "$theirs/db/plant" "$theirs/PLANT/ct"
cat > "$theirs/kernel.json" <<JSON
{
  "environment": {"VQDOMAIN": "PLANT", "VQAPP": "$theirs"},
  "tags": [{"ref": "1:20", "type": "analog", "name": "XBS_ARCV status"}],
  "tasks": [{"name": "XBS_ARCV", "ct_directory": "$theirs"}]
}
JSON
head -c 4096 /dev/urandom > "$theirs/db/plant/TAGLOG.cdb"
echo keep > "$theirs/notes.txt"
snapshot() { (cd "$theirs" && find . -printf '%p %s %m\n' | sort && find . -type f -exec sha256sum {} + | sort); }
snapshot > "$work/theirs.before"
refused() {
  local code=0
  "$@" > "$work/refused.out" 2>&1 || code=$?
  [ "$code" != 0 ] || fail "$* emptied a directory it did not write"
  grep -q "no .vq-sample-app" "$work/refused.out" || { cat "$work/refused.out"; fail "$*: no reason given"; }
  snapshot | cmp -s - "$work/theirs.before" || fail "$* changed the directory's files"
}
for w in "${writers[@]}"; do refused write "$w" "$theirs" "$bin"; done
for program in xbs dsn oci tds; do refused bash scripts/demo.sh "$program" --bin "$bin" --dir "$theirs"; done

# A writer that fails after its claim (here: no CT builder in BIN) leaves no claimed directory: a
# new one is removed, a given empty one is left empty.
mkdir -p "$work/nobin"
for w in "${writers[@]}"; do
  rm -rf "$work/failed"
  code=0
  write "$w" "$work/failed" "$work/nobin" > "$work/failed.out" 2>&1 || code=$?
  [ "$code" != 0 ] || fail "$w answered 0 without its CT builder"
  [ ! -e "$work/failed" ] || fail "$w left a claimed directory after it failed"
  mkdir "$work/failed"
  write "$w" "$work/failed" "$work/nobin" > "$work/failed.out" 2>&1 || true
  [ -z "$(ls -A "$work/failed")" ] || fail "$w left files in a directory it was given, after it failed"
done
# The OCI writer without a names file is refused before it touches anything.
code=0
env -u VQ_OCI_CONNINFO -u VQ_OCI_NAMES bash scripts/oci_sample_app.sh "$work/nonames" "$bin" VQTEST \
  > "$work/nonames.out" 2>&1 || code=$?
[ "$code" = 2 ] || fail "oci_sample_app.sh without a names file: exit code $code"
grep -q "VQ_OCI_NAMES" "$work/nonames.out" || fail "oci_sample_app.sh without a names file says not why"
[ ! -e "$work/nonames" ] || fail "oci_sample_app.sh without a names file left a directory"
rm -rf "$work"
echo "app_dir: written and rewritten where the scripts own the directory, refused elsewhere"
