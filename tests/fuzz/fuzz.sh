#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in a build of their own, or runs one of them for a bounded time over
# its starting inputs and the regression inputs kept in tests/fuzz/regressions/<target>.
# Without clang++ both are skipped.
# Usage: fuzz.sh build <source dir> <work dir>
#        fuzz.sh run <source dir> <work dir> <target> <seconds> [<bin dir of the main build>]
set -euo pipefail
mode=${1:-}
if ! { [ "$mode" = build ] && [ $# -eq 3 ]; } && ! { [ "$mode" = run ] && [ $# -ge 5 ] && [ $# -le 6 ]; }; then
  echo "usage: fuzz.sh build <source dir> <work dir>" >&2
  echo "       fuzz.sh run <source dir> <work dir> <target> <seconds> [<bin dir of the main build>]" >&2
  exit 2
fi
src=$2
work=$3
if ! command -v clang++ >/dev/null; then
  echo "clang++ not found: fuzz targets skipped"
  exit 0
fi

if [ "$mode" = build ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$src CCACHE_NOHASHDIR=true
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_CXX_FLAGS_FUZZ="-O1 -g" -DCMAKE_C_FLAGS_FUZZ="-O1 -g" \
    -DVQ_SANITIZE=ON -DVQ_FUZZ=ON -DVQ_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    "${launcher[@]}" >/dev/null
  exec cmake --build "$work/build" --target fuzz_targets -j 2
fi

target=$4
seconds=$5
bin=${6:-}
exe=$work/build/bin/$target
[ -x "$exe" ] || { echo "$exe missing: the fuzz_build test builds it"; exit 1; }
corpus=$work/corpus/$target
mkdir -p "$corpus"
# The targets' scratch files stay in the work directory and go with the run.
scratch=$work/tmp/$target
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
seed() { printf "$2" > "$corpus/$1"; }
case $target in
  ct_archive_fuzz)
    if [ -x "$bin/vq_ctbuild" ]; then
      tmp=$(mktemp -d)
      "$bin/vq_ctbuild" build -C "$tmp" "$src/tools/examples/xbs_archives.json" >/dev/null 2>&1 || true
      find "$tmp" -name '*.ct' | while read -r f; do cp "$f" "$corpus/$(echo "${f#$tmp/}" | tr / _)"; done
      rm -rf "$tmp"
    fi
    ;;
  msgcat_line_fuzz)
    for f in "$src"/msg/en/*.txt; do head -c 4000 "$f" > "$corpus/$(basename "$f")"; done
    ;;
  ini_settings_fuzz)
    seed ini1 '[ODBC]\nIllegalDuplicateKey=2601,2627\nFatalErrorCodes=-1..-5, 08S01-08S99, "HY000"\nSqlDescRequired=YES\n\n[Oracle]\nFatalErrorCodes=3113,3114\n'
    seed ini2 '[XBS_ARCV]\r\nDestructiveCommits=1\r\n;comment\r\n[x'
    ;;
  hs_codec_fuzz)
    seed open 'user\0secret\0PLANT\0CLIENT\0S1\0'
    seed prep '\x01\x00\x02\x00\x07\x00\x00\x00SELECT * FROM T WHERE A = ?\0\0\x01\x00\x01\x00\x03\x00\x0b\x00\x00\x00\x00\x00'
    seed suid '\x01\x00\x02\x00ORDERS\0NO\0\xe8\x03\x00\x00\x05\x00'
    seed reply '\x00\x00\x00\x00\x05\x00oops\0\x03\x00'
    seed piece '\x01\x00\x00\x00\x70\xea\x00\x00rows'
    ;;
  svda_wire_fuzz)
    seed two_rows '\x02\x00\x02\x00\x03\x00\x0b\x00\x32\x00\x0a\x00\x04\x00\x04\x00\x00\x00\x00\x00\x01\x01abc\0\x07\x00\x00\x00\x00\x01\x08\x00\x00\x00A\0B\0'
    ;;
  mailbox_pieces_fuzz)
    seed join '\x03\x08\x02\x00\x00\x00\x10\xd4\x01\x00\x02\x0c\x00\x00\x00\x00lastpiece'
    seed stray '\x02\x04\x00\x00\x00\x00\x13\x02ab'
    ;;
esac
inputs=("$corpus")
[ -d "$src/tests/fuzz/regressions/$target" ] && inputs+=("$src/tests/fuzz/regressions/$target")
export FUZZ_SEED_DIR=$corpus
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$exe" -max_total_time="$seconds" -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$work/" \
  "${inputs[@]}" || { echo "a failing input is in $work: keep it in tests/fuzz/regressions/$target"; exit 1; }
