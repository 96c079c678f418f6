#!/usr/bin/env bash
# Date texts to XBS_ARCV on the sample application, each row in a "log " EXEC: a text may stop
# after any whole field of the display format (YYYYMMDD, hours, minutes, seconds, milliseconds: 8,
# 10, 12, 14 or 17 digits) and is stored; any other count (a field cut short, a digit past the
# format, too few for a date) is refused with the bad-date error; and a date that does not exist
# (February 30, hour 24, ...) is refused for its row in every form, never stored as another time.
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
fail() { echo "date_digits: $*" >&2; exit 1; }
app_start_server
app_start_historian
client() {
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:1 --alias PLANT --timeout 20 "${args[@]}"
}
source tests/support/bad_input.sh
bad_input_program=XBS_ARCV bad_input_alias=PLANT bad_input_table=TAGLOG
bad_input_bad_date="^EXEC: status 17 .*[Ii]nvalid (DATE|date)"
bad_input_create_table
bad_input_date_digits
bad_input_impossible_dates
app_stop_historian
echo "date_digits: 8, 10, 12, 14 and 17 digits stored, every other count from 0 to 18 refused, and no impossible date stored"
