#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Private PostgreSQL and MariaDB servers run for the tests of the ODBC back-end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build/test}
launcher=()
if command -v ccache >/dev/null; then
  # Worktrees of one repository share compiled objects.
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DVQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" >/dev/null
cmake --build "$build"
source scripts/db_servers.sh
scratch=$(mktemp -d /tmp/vqtest.XXXXXX)
trap 'db_stop_servers; rm -rf "$scratch"' EXIT
# A server that does not start leaves its connection string unset: its tests then fail, the rest run.
db_start_postgres "$scratch" || echo "test.sh: the PostgreSQL server did not start" >&2
db_start_mariadb "$scratch" || echo "test.sh: the MariaDB server did not start" >&2
db_odbc_exports
db_oci_exports
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
code=0
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600 || code=$?
db_stop_servers
# A packager's or a user's first build is a Release one (-O3, which warns of what -O0 does not
# see): everything, tests included, is compiled so once more, sharing ccache with earlier runs.
# VQ_RELEASE_BUILD=0 leaves it out.
if [ "${VQ_RELEASE_BUILD:-1}" != 0 ]; then
  cmake -S . -B "${RELEASE_DIR:-build/rel}" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
  cmake --build "${RELEASE_DIR:-build/rel}" || { echo "test.sh: the Release build failed" >&2; code=1; }
fi
exit "$code"
