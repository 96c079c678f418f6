#!/usr/bin/env bash
# Builds the SQL parser's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time. Without clang++ it is skipped.
# Usage: fuzz.sh <source dir> <work dir> [seconds]
set -euo pipefail
src=$1
work=$2
seconds=${3:-30}
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: fuzz target skipped"
  exit 0
fi
mkdir -p "$work/corpus"
clang++ -std=c++20 -g -O1 -I"$src" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$src/tests/backends/xbase/sql_parse_fuzz.cc" \
  "$src"/backends/xbase/sql/{sql_lexer,sql_reader,sql_where,sql_parser,sql_messages}.cc \
  "$src"/backends/xbase/engine/{engine_errors,engine_texts,engine_settings}.cc \
  "$src"/core/backend/{backend_layout,report_record,zalloc}.cc "$src/tests/fuzz/fuzz_backend_layout.cc" \
  "$src/lib/msg_format.cc" \
  -o "$work/sql_parse_fuzz"
i=0
while IFS= read -r line; do
  printf '%s' "$line" > "$work/corpus/seed$i"
  i=$((i + 1))
done <<'SEEDS'
SELECT A, B FROM T WHERE X = ? AND (Y > -5 OR NOT Z BETWEEN 'a' AND "b") ORDER BY A DESC, B
UPDATE T SET A = ?, B = 'O''Brien' WHERE C IS NOT NULL
INSERT INTO T (A, B) VALUES (1.5, ?)
log into T values (1, 'x', NULL)
DELETE FROM T WHERE A <> 1; PURGE
CREATE TABLE T (A CHAR(10), B DEC(8,2), C DATE, D INT)
CREATE UNIQUE INDEX I ON T (A, B)
PACK TABLE T
DROP INDEX I
SEEDS
ASAN_OPTIONS=detect_leaks=1 "$work/sql_parse_fuzz" -max_total_time="$seconds" -max_len=512 \
  -print_final_stats=1 "$work/corpus"
