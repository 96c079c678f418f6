#!/usr/bin/env bash
# TDS_ARCV whose DB-Library will not start (a dbinit that fails, preloaded): it registers, then
# stops as fatal with exit code 1 and the catalogue text of SYBERR_DBINIT on its output and in its
# message tag, its status tag saying it stopped.
#
#   bash tests/tds/tds_dbinit_fails.sh BIN DIR SHIM
set -euo pipefail
bin=$1 app=$2 shim=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "tds_dbinit_fails: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; exit 1; }
source "$root/tests/tds/tds_app.sh"
want=$(awk '$1 == "SYBERR_DBINIT" { sub(/^SYBERR_DBINIT[ \t]+/, ""); print }' "$root/msg/en/vqrthist.txt")
[ -n "$want" ] || fail "no SYBERR_DBINIT in the catalogue"
tds_app_write
tds_app_kernel tds-dbinit
# AddressSanitizer wants its runtime first among the libraries; the preloaded one comes before it.
code=0
(cd "$app" && LD_PRELOAD=$shim ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
  exec "$bin/TDS_ARCV") > "$app/historian.out" 2>&1 || code=$?
cat "$app/historian.out"
[ "$code" = 1 ] || fail "exit code $code, not 1"
grep -qF -- "$want" "$app/historian.out" || fail "its output does not say \"$want\""
"$bin/vq_kernelctl" read 3:40 | grep -qF -- "$want" || fail "its message tag does not say \"$want\""
echo "tds_dbinit_fails: TDS_ARCV stopped with \"$want\""
