#!/usr/bin/env bash
# Bad requests to TDS_ARCV under the kernel server on a vq_tds_server of its own, each from a
# vq_client of its own: the historians' shared table (unknown handles, bodies one byte short or
# long, a bad OPEN, values the parameters or the server refuse, statements the server rejects, table
# names that are no identifiers, dates that do not exist), then an OPEN of a server that is down,
# of a login the server refuses and of a database it does not have. Each gets an error reply with
# the expected status and the server's (or DB-Library's) number and text; TDS_ARCV answers the
# next request of the same client, and the table holds exactly the good rows sent beside the bad
# ones, once each.
#
#   bash tests/tds/tds_bad_input.sh BIN DIR
set -euo pipefail
bin=$1 app=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "tds_bad_input: $*" >&2; [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2; cat "$app"/hist/PLANT/test/log/*.log >&2 2>/dev/null; exit 1; }
# Reply texts from the source tree's message catalogue.
export VQROOT=$root
unset VQPATH  # it would win over VQROOT
source "$root/tests/tds/tds_app.sh"
tds_app_write
# Two more aliases: DOWN on a port where no server listens, NODB on a database the server lacks.
down_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[VQDOWN]\n\thost = 127.0.0.1\n\tport = %s\n\ttds version = 5.0\n' "$down_port" >> "$FREETDSCONF"
python3 - "$app/archives.json" <<'PY'
import json, sys
path = sys.argv[1]
archives = json.load(open(path))
aliases = archives["archives"]["PLANT/ct/tdshist.ct"]["tables"][0]["records"]
plant = aliases[0]
aliases.append(dict(name="DOWN", server="VQDOWN", database=plant["database"], user=plant["user"], password=plant["password"]))
aliases.append(dict(name="NODB", server=plant["server"], database="nosuchdb", user=plant["user"], password=plant["password"]))
json.dump(archives, open(path, "w"), indent=2)
PY
"$bin/vq_ctbuild" build "$app/archives.json" -C "$app" > /dev/null

tds_app_start tds-bad-input

# The OPENER alias (blank user) takes the OPEN's login: a password the server refuses.
client() { VQ_HS_USER=vq VQ_HS_PASSWORD=notthepassword tds_app_client LOGGER 5:2 PLANT "$@"; }  # client COMMAND...

source "$root/tests/support/bad_input.sh"
bad_input_program=TDS_ARCV bad_input_alias=PLANT bad_input_table=BADLOG
bad_input_create_table

# What the server says, by its message number; a name that is no identifier never reaches it.
declare -A bad_input_want=(
  ["DESC of a table of 40"]="^DESC: status 22 .*208"
  ["DESC of a missing table"]="^DESC: status 22 .*208"
  ["a table name that is no identifier (DESC)"]="^DESC: status 22 .*-410.*TAG-LOG is no table name"
  ["a table name that is no identifier (UNIQ)"]="^UNIQ: status 22 .*-410.*TAG;LOG is no table name"
  ["a text where a number goes"]="^EXEC: status 17 .*20050 Attempt to convert data stopped by syntax error"
  ["a PREP on a missing table"]="^PREP: status 22 .*208"
  ["a missing column"]="^PREP: status 23 .*207"
  ["a syntax error (DSQL)"]="^DSQL: status 17 .*102"
  ["a syntax error (EXEC)"]="^PREP: status 17 .*102"
)
bad_input_shared_cases
bad_input_run "${bad_input_cases[@]}" \
  "a server that is down|^OPEN failed: status 17 .*20009|open DOWN" \
  "a login the server refuses|^OPEN failed: status 17 .*Msg 4002, Level 14, State 1 +Server [A-Z]+ Login failed|open OPENER" \
  "a database the server does not have|^OPEN failed: status 17 .*911|open NODB"
bad_input_date_digits
# A date that does not exist is refused for its row with the bad-date code, in every form.
bad_input_bad_date_row="status 17 HSDBERROR, error -420" bad_input_impossible_dates
bad_input_check_stored

tds_app_stop
echo "tds_bad_input: every case was refused clearly and the good rows are stored once"
