#!/usr/bin/env bash
# One-off move: date records, display formats and SQL-text helpers to lib/; the back-end contract
# and the kit a back-end links (layout, descriptors, row-buffer pool, describe-by-select builder)
# to core/backend/. Re-runnable on a tree that still has the old places.
set -euo pipefail
cd "$(dirname "$0")/../.."
mv_file() {  # from to
  [ -e "$1" ] || return 0
  mkdir -p "$(dirname "$2")"
  git mv "$1" "$2"
  rewrite+=("s#\"$1\"#\"$2\"#g")
}
rewrite=()
for f in dt_display dt_record sql_text; do
  mv_file core/$f.h lib/$f.h
  mv_file core/$f.cc lib/$f.cc
  mv_file tests/core/${f}_test.cc tests/lib/${f}_test.cc
done
mv_file core/backend.h core/backend/backend.h
mv_file core/prepare_wrapper.cc core/backend/prepare_wrapper.cc
for f in backend_layout svda row_pool describe_select; do
  mv_file core/$f.h core/backend/$f.h
  mv_file core/$f.cc core/backend/$f.cc
done
[ ${#rewrite[@]} -eq 0 ] && exit 0
expr=$(IFS=';'; echo "${rewrite[*]}")
git ls-files '*.cc' '*.h' '*.cpp' | xargs sed -i -e "$expr"
