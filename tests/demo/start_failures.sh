#!/usr/bin/env bash
# What an operator sees when a historian does not start, as a table of cases run on the sample
# application: each program's --help (exit 0), and each start-up failure as one line on standard
# error with its cause, in the catalogue's words (VQPATH and VQROOT unset: the catalogue is found
# beside the program), with exit code 1; and the tools' exit code 1 on a failed reply and on a stop
# of a task that is not running.
#
#   bash tests/demo/start_failures.sh BIN DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 app=$2
unset VQPATH VQROOT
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
for program in XBS_ARCV DSN_ARCV vq_client vq_kernelctl vq_kernel_server vq_ctbuild; do
  expect "$program --help" 0 "sage:" "$bin/$program" --help
done
expect "no segment named" 1 "XBS_ARCV: Cannot register with the kernel: VQKERNEL_SEGMENT names no kernel segment" \
  env -u VQKERNEL_SEGMENT "$bin/XBS_ARCV"
expect "no server at the name" 1 "XBS_ARCV: Cannot register with the kernel: no kernel server runs at /vq-none-$$" \
  env VQKERNEL_SEGMENT=/vq-none-$$ "$bin/XBS_ARCV"
app_start_server
expect "not a configured task" 1 "DSN_ARCV: Cannot register with the kernel: DSN_ARCV is not a task of the kernel's configuration" \
  "$bin/DSN_ARCV"
app_start_historian
expect "running already" 1 "XBS_ARCV: Cannot register with the kernel: XBS_ARCV is running already (process $historian_pid)" \
  "$bin/XBS_ARCV"
grep -qF "XBS_ARCV: Cannot open the log file; running without a log (the environment lacks VQAPP, VQNAME, VQDOMAIN, VQUSER)" \
  "$app/historian.out" || { echo "start_failures: no word of the missing log" >&2; failures=$((failures + 1)); }
expect "vq_client on a failed reply" 1 "DESC: status" \
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:1 --alias PLANT --timeout 20 -c "desc NOSUCHTABLE"
expect "vq_kernelctl stop of a task not running" 1 "vq_kernelctl: task WATCHER is not registered" \
  "$bin/vq_kernelctl" stop WATCHER
app_stop_historian
mv "$app/PLANT/ct/xbshist.ct" "$app/PLANT/ct/moved.ct"
expect "missing task archive" 1 "XBS_ARCV: Cannot open archive $app/PLANT/ct/xbshist.ct" "$bin/XBS_ARCV"
[ "$failures" = 0 ] || exit 1
echo "start_failures: every case says why"
