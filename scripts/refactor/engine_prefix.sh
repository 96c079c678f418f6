#!/usr/bin/env bash
# One-off rename: the dBASE engine's own functions, variables and codes carry its prefix xb_/XB_,
# so that sv_ names only the back-end contract. Re-runnable.
set -euo pipefail
cd "$(dirname "$0")/../.."
files=$(git ls-files 'backends/xbase/*.cc' 'backends/xbase/*.h' 'tests/engine/*' 'apps/xbs_arcv_main.cc')
sed -i -E \
  -e 's/\bsv_(kit_init|set_max_files|set_write_through|set_dbf_ext|describe_select|clear_error|latch_kit_error|kit_code|last_status|last_text_max|last_text|set_last_text)\b/xb_\1/g' \
  -e 's/\bsv_duplicate_detail\b/sv_error_detail/g' \
  -e 's/\bSV_(ERR_[A-Z0-9_]+|NOTFOUND|STATUS_[A-Z_]+)\b/XB_\1/g' \
  $files
