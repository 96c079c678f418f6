#!/usr/bin/env bash
# fuzz.sh given words that are no use of it (none at all, a mode that is none, too few or too many
# for its mode): its usage on standard error and exit code 2, without building or running anything.
set -uo pipefail
script=$(dirname "$0")/fuzz.sh
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
while IFS='|' read -r name words; do
  got=0
  # shellcheck disable=SC2086  # the words of a case are split as a command line would be
  bash "$script" $words > "$out/stdout" 2> "$out/stderr" || got=$?
  if [ "$got" != 2 ] || ! grep -q "^usage: fuzz.sh build <source dir> <work dir>$" "$out/stderr" || [ -s "$out/stdout" ]; then
    echo "fuzz_usage: $name: exit code $got (expected 2 and the usage on standard error), output:" >&2
    cat "$out/stdout" "$out/stderr" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
no words|
a mode alone|build
a mode that is none|frob src work
build with a word too many|build src work more
run without its target and seconds|run src work
run with a word too many|run src work target 10 bin more
CASES
[ "$failures" = 0 ]
