#!/usr/bin/env bash
# Date texts of 0 to 18 digits, each in a "log " EXEC of its own to XBS_ARCV on the sample
# application: a text may stop after any whole field of the display format (YYYYMMDD, hours,
# minutes, seconds, milliseconds: 8, 10, 12, 14 or 17 digits) and is stored; any other count (a
# field cut short, a digit past the format, too few for a date) is refused with the bad-date error.
#
#   bash tests/demo/date_digits.sh BIN DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 app=$2
bash scripts/sample_app.sh "$app" "$bin"
export VQKERNEL_SEGMENT=/vq-digits-$$ VQROOT=$PWD VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test
unset VQPATH  # it would win over VQROOT
source scripts/app_run.sh
trap app_cleanup EXIT
app_start_server
app_start_historian
client() {
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:1 --alias PLANT --timeout 20 "${args[@]}"
}
client "schm TAGLOG TAGLOG" > "$app/create.out" 2>&1 || true
grep -q "^SCHM: status 0" "$app/create.out" || { cat "$app/create.out"; exit 1; }
digits=202612160900001234
failures=0
for n in $(seq 0 18); do
  case $n in 8 | 10 | 12 | 14 | 17) want="^EXEC: status 1 HS_SUCCY" ;; *) want="^EXEC: status 17 .*[Ii]nvalid (DATE|date)" ;; esac
  client "params text:17,text:24,float" "prep 1 log into TAGLOG (TAGNAME, LOGTIME, TAGVALUE) values (?, ?, ?)" \
    "exec 'DIGITS$n' '${digits:0:n}' $n" > "$app/case.out" 2>&1 || true
  if ! grep -Eq "$want" "$app/case.out"; then
    echo "date_digits: $n digits: no reply matching \"$want\"" >&2
    cat "$app/case.out" >&2
    failures=$((failures + 1))
  fi
done
app_stop_historian
[ "$failures" = 0 ] || exit 1
echo "date_digits: 8, 10, 12, 14 and 17 digits stored, every other count from 0 to 18 refused"
