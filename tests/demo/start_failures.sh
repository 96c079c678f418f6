#!/usr/bin/env bash
# What an operator sees when a historian does not start, as a table of cases run on the sample
# application: each program's --help (exit 0), a historian's listing every option it reads once,
# and each start-up failure said once, as one line on standard error with its cause, in the
# catalogue's words (VQPATH and VQROOT unset: the catalogue is found beside the program), with exit
# code 1; an unset VQKERNEL_SEGMENT named by every program; the tools' exit code 2 on a usage error
# (a word that is no subcommand named, with the subcommands there are), 1 on a failed reply and on a
# stop of a task that is not running, and vq_client's own refusals on standard error; and option
# words not taken as written named in one
# line on standard error and in the log, the historian running on. VQAPP, VQNAME, VQDOMAIN and
# VQUSER are unset (a missing log is one of the cases) and set only where a case keeps a log.
#
#   bash tests/demo/start_failures.sh BIN DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 app=$2
unset VQPATH VQROOT VQAPP VQNAME VQDOMAIN VQUSER
bash scripts/sample_app.sh "$app" "$bin"
export VQKERNEL_SEGMENT=/vq-start-$$
source scripts/app_run.sh
trap app_cleanup EXIT
failures=0
# expect NAME CODE TEXT COMMAND...: the command's exit code and a line of its standard error
expect() {
  local name=$1 code=$2 text=$3 got=0
  shift 3
  (cd "$app" && "$@") > "$app/case.out" 2> "$app/case.err" || got=$?
  if [ "$got" != "$code" ] || ! grep -qF -- "$text" "$app/case.err" "$app/case.out"; then
    echo "start_failures: $name: exit code $got (expected $code), output:" >&2
    cat "$app/case.out" "$app/case.err" >&2
    failures=$((failures + 1))
  fi
}
# expect_stderr NAME LINE: a line of the last case's standard error, and not of its standard output
expect_stderr() {
  if ! grep -qxF -- "$2" "$app/case.err" || grep -qxF -- "$2" "$app/case.out"; then
    echo "start_failures: $1: expected \"$2\" on standard error alone, output:" >&2
    cat "$app/case.out" "$app/case.err" >&2
    failures=$((failures + 1))
  fi
}
# expect_once NAME TEXT: the last case said the text in one line of its standard output and error
# together
expect_once() {
  local n
  n=$(cat "$app/case.out" "$app/case.err" | grep -cF -- "$2" || true)
  if [ "$n" != 1 ]; then
    echo "start_failures: $1: \"$2\" said $n times, output:" >&2
    cat "$app/case.out" "$app/case.err" >&2
    failures=$((failures + 1))
  fi
}
for program in XBS_ARCV DSN_ARCV OCI_ARCV TDS_ARCV vq_client vq_kernelctl vq_kernel_server vq_ctbuild vq_oci_setup \
  vq_tds_server; do
  expect "$program --help" 0 "sage:" "$bin/$program" --help
done
# A historian's --help lists every option it reads, the common ones and its own, each in one line.
common_options=("-U " "-L " "-V " "-E " "-S " "-X " "-I " "-i " "-Mode=" "-Date=")
declare -A own_options=(
  [XBS_ARCV]="-C |-F |-M |-dbase "
  [DSN_ARCV]="-O |-F "
  [OCI_ARCV]="-O timeout=|-O sleep=|-O mode="
  [TDS_ARCV]="-W "
)
for program in XBS_ARCV DSN_ARCV OCI_ARCV TDS_ARCV; do
  "$bin/$program" --help > "$app/help.out"
  IFS='|' read -r -a own <<< "${own_options[$program]}"
  for word in "${common_options[@]}" "${own[@]}"; do
    n=$(awk -v w="  $word" 'index($0, w) == 1' "$app/help.out" | wc -l)
    if [ "$n" != 1 ]; then
      echo "start_failures: $program --help lists \"$word\" in $n lines:" >&2
      cat "$app/help.out" >&2
      failures=$((failures + 1))
    fi
  done
done
# A historian's --help says what it is in the family's words.
for program in XBS_ARCV DSN_ARCV OCI_ARCV TDS_ARCV; do
  expect "$program --help" 0 "Historian for " "$bin/$program" --help
  if ! sed -n 2p "$app/case.out" | grep -Eq '^Historian for [A-Za-z]+.*, a task of the kernel'; then
    echo "start_failures: $program --help does not describe it:" >&2
    cat "$app/case.out" >&2
    failures=$((failures + 1))
  fi
done
# A usage error of a tool: the command-line parser's words, exit code 2; an unknown option is named
# first, also where an option that it must have is missing.
for program in vq_client vq_kernelctl vq_kernel_server vq_ctbuild vq_oci_setup vq_tds_server; do
  expect "$program --no-such-option" 2 "The following argument was not expected: --no-such-option" \
    "$bin/$program" --no-such-option
  expect_stderr "$program --no-such-option" "Run with --help for more information."
done
expect "vq_client with its options and an unknown one" 2 "The following argument was not expected: --bogus" \
  "$bin/vq_client" --task CLIENT --reply 5:2 --historian 5:1 --bogus
expect "vq_kernelctl tasks --bogus" 2 "The following argument was not expected: --bogus" "$bin/vq_kernelctl" tasks --bogus
expect "vq_client without its task" 2 "--task is required" "$bin/vq_client" --reply 5:2 --historian 5:1
# A tool of subcommands given a word that is none of them, or none at all, names it and lists them.
kernelctl_words="read, write, tasks, tags, mailboxes, stats, stop, wait-leave"
expect "vq_kernelctl frob" 2 "vq_kernelctl: \"frob\" is no subcommand; the subcommands are $kernelctl_words" \
  "$bin/vq_kernelctl" frob
expect "vq_kernelctl alone" 2 "vq_kernelctl: a subcommand is required: $kernelctl_words" "$bin/vq_kernelctl"
for program in vq_ctbuild vq_oci_setup; do
  expect "$program frob" 2 "$program: \"frob\" is no subcommand; the subcommands are " "$bin/$program" frob
done
# No VQKERNEL_SEGMENT: every program that needs it says so by name. A historian's fatal line
# before registration is on standard error whole, and said once.
no_segment="Cannot register with the kernel: VQKERNEL_SEGMENT names no kernel segment"
for program in XBS_ARCV DSN_ARCV OCI_ARCV TDS_ARCV; do
  expect "$program without a segment" 1 "$program: $no_segment" env -u VQKERNEL_SEGMENT "$bin/$program"
  expect_stderr "$program without a segment" "$program: $no_segment"
  expect_once "$program without a segment" "$no_segment"
done
expect "vq_client without a segment" 2 "vq_client: no segment: give --segment or set VQKERNEL_SEGMENT" \
  env -u VQKERNEL_SEGMENT "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:1 -c "desc TAGLOG"
expect "vq_kernelctl without a segment" 2 "vq_kernelctl: no segment: give --segment or set VQKERNEL_SEGMENT" env -u VQKERNEL_SEGMENT "$bin/vq_kernelctl" tasks
expect "no server at the name" 1 "XBS_ARCV: Cannot register with the kernel: no kernel server runs at /vq-none-$$" \
  env VQKERNEL_SEGMENT=/vq-none-$$ "$bin/XBS_ARCV"
expect_once "no server at the name" "no kernel server runs at /vq-none-$$"
app_start_server
expect "not a configured task" 1 "DSN_ARCV: Cannot register with the kernel: DSN_ARCV is not a task of the kernel's configuration" \
  "$bin/DSN_ARCV"
expect_once "not a configured task" "DSN_ARCV is not a task of the kernel's configuration"
app_start_historian
expect "running already" 1 "XBS_ARCV: Cannot register with the kernel: XBS_ARCV is running already (process $historian_pid)" \
  "$bin/XBS_ARCV"
expect_once "running already" "XBS_ARCV is running already"
grep -qF "XBS_ARCV: Cannot open the log file; running without a log (the environment lacks VQAPP, VQNAME, VQDOMAIN, VQUSER)" \
  "$app/historian.out" || { echo "start_failures: no word of the missing log" >&2; failures=$((failures + 1)); }
# expect_task_tags NAME STATUS MESSAGE: XBS_ARCV's status tag and the text of its message tag
expect_task_tags() {
  local got
  got=$("$bin/vq_kernelctl" read 1:20 3:20 | awk '{ $1 = $2 = ""; sub(/^  /, ""); print }' | paste -sd'|')
  [ "$got" = "$2|$3" ] || { echo "start_failures: $1: the task's tags read \"$got\", not \"$2|$3\"" >&2; failures=$((failures + 1)); }
}
# The missing log is said at the start; running, the task's tags say so.
expect_task_tags "running without a log" 1 "Historian running"
expect "vq_client on a failed reply" 1 "DESC: status" \
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:1 --alias PLANT --timeout 20 -c "desc NOSUCHTABLE"
expect "vq_client's own refusal" 1 "unknown command: nosuch" \
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:1 --alias PLANT --timeout 20 -c "nosuch"
expect_stderr "vq_client's own refusal" "unknown command: nosuch (vq_client --help lists them)"
expect "vq_client's failed OPEN" 1 "OPEN failed: status 9" \
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:1 --alias NOSUCH --timeout 20
grep -q "^OPEN failed: status 9" "$app/case.err" && ! grep -q "^OPEN failed" "$app/case.out" ||
  { echo "start_failures: the failed OPEN is not on standard error alone" >&2; failures=$((failures + 1)); }
expect_task_tags "a refused OPEN" 2 "No database alias NOSUCH (client LOGGER)"
expect "vq_kernelctl stop of a task not running" 1 "vq_kernelctl: task WATCHER is not registered" \
  "$bin/vq_kernelctl" stop WATCHER
app_stop_historian
# Option words not taken as written: one line on standard error and in the log, and the historian
# runs on. The command line replaces the task's argument text from the kernel, which is said too.
notes="XBS_ARCV: Options not taken as written: the task's argument text \"-L 1 -V 1 -i 30\" from the kernel not read: the command line replaces it; --foo ignored; -Z 3 ignored; -L abc taken as 1; -I 5 taken as 15; -i 400 taken as 300; stray ignored"
(cd "$app" && exec env VQAPP="$app" VQNAME=hist VQDOMAIN=PLANT VQUSER=options "$bin/XBS_ARCV" --foo -Z 3 -L abc \
  -I 5 -i 400 stray) > "$app/case.out" 2> "$app/case.err" &
historian_pid=$!
for _ in $(seq 400); do [ "$("$bin/vq_kernelctl" read 1:20 | awk '{print $3}')" = 1 ] && break; sleep 0.05; done
expect_stderr "option words" "$notes"
[ "$(grep -c "Options not taken" "$app/case.err")" = 1 ] || { echo "start_failures: not one line of options" >&2; failures=$((failures + 1)); }
grep -qF "${notes#XBS_ARCV: }" "$app"/hist/PLANT/options/log/xb*.log ||
  { echo "start_failures: the options line is not in the log" >&2; failures=$((failures + 1)); }
app_stop_historian
mv "$app/PLANT/ct/xbshist.ct" "$app/PLANT/ct/moved.ct"
expect "missing task archive" 1 "XBS_ARCV: Cannot open archive $app/PLANT/ct/xbshist.ct" "$bin/XBS_ARCV"
expect_once "missing task archive" "Cannot open archive $app/PLANT/ct/xbshist.ct"
[ "$failures" = 0 ] || exit 1
echo "start_failures: every case says why"
