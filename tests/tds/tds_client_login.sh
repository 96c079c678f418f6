#!/usr/bin/env bash
# A login the server refuses for the credentials a client's OPEN gave is that client's own error.
# On an alias whose user is blank (OPENER of the sample, and BLANK, a copy of it with a status and
# a message tag), session A of LOGGER reads a select two rows at a time; between its fetches WATCHER
# opens the alias with a wrong password. WATCHER hears OPEN(17,4002); the alias stays
# active, its message tag keeps what it held, the log has no "Database alias ... failed" line, A
# reads every row to the end, and a right password still opens. A refusal of the alias's own login
# (BADPW, a copy of PLANT with a wrong password) still marks the alias fatal.
#
#   bash tests/tds/tds_client_login.sh BIN DIR
set -euo pipefail
bin=$1 app=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$app"
mkdir -p "$app"
fail() {
  echo "tds_client_login: $*" >&2
  [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2
  cat "$app"/hist/PLANT/test/log/*.log >&2 2>/dev/null
  exit 1
}
export VQROOT=$root
unset VQPATH
source "$root/tests/tds/tds_app.sh"
source "$root/tests/support/commit_lost.sh"
tds_app_write
python3 "$root/tests/support/add_alias.py" "$app/kernel.json" "$app/archives.json" BLANK 1:36 3:36
python3 "$root/tests/support/add_alias.py" "$app/kernel.json" "$app/archives.json" BADPW 1:37 3:37
python3 - "$app/archives.json" <<'PY'
import json, sys
path = sys.argv[1]
archives = json.load(open(path))
for r in archives["archives"]["PLANT/ct/tdshist.ct"]["tables"][0]["records"]:
    if r["name"] == "BLANK":
        r.update(user="", password="")
    if r["name"] == "BADPW":
        r.update(password="notthepassword")
json.dump(archives, open(path, "w"), indent=2)
PY
"$bin/vq_ctbuild" build "$app/archives.json" -C "$app" > /dev/null
tds_app_start tds-client-login
log_lines() { cat "$app"/hist/PLANT/test/log/*.log 2>/dev/null; }
# open_with ALIAS PASSWORD: one client's OPEN (and CLOS) of ALIAS as the server's user.
open_with() {
  VQ_HS_USER=vq VQ_HS_PASSWORD=$2 "$bin/vq_client" --task WATCHER --reply 5:3 --historian 5:40 --alias "$1" \
    --timeout 30 -c close 2>&1 || true
}

# Without sessions, BLANK stays inactive (0) through a client's wrong password.
refused=$(open_with BLANK notthepassword)
grep -qE "^OPEN failed: status 17 .*4002" <<< "$refused" || fail "BLANK: the wrong password was not refused: $refused"
[ "$(tag 1:36)" = 0 ] || fail "BLANK without sessions: one client's wrong password moved the alias to $(tag 1:36)"

table=L$$
created=
for alias in OPENER BLANK; do
  VQ_HS_USER=vq VQ_HS_PASSWORD=vqpass txn_client A LOGGER 5:2 5:40 "$alias"
  if [ -z "$created" ]; then
    txn_tag_table A "$table" 8
    created=1
  fi
  echo params > "${txn_fifo[A]}"
  txn_say A "prep 2 select TAG from $table order by NUM"
  txn_say A exec
  fetch_gives A 'T0\nT1'
  message=$(tag 3:36)
  before=$(log_lines | wc -l)
  next=2
  for try in 1 2 3; do
    refused=$(open_with "$alias" notthepassword)
    grep -qE "^OPEN failed: status 17 .*4002" <<< "$refused" && grep -q "Login failed" <<< "$refused" \
      || fail "$alias: the wrong password was not refused as the server's 4002: $refused"
    log_lines | tail -n +$((before + 1)) | grep -F "Database alias $alias failed" \
      && fail "$alias: one client's wrong password logged the alias as failed"
    if [ "$alias" = BLANK ]; then
      [ "$(tag 1:36)" = 10 ] || fail "BLANK: one client's wrong password moved the alias to $(tag 1:36)"
      [ "$(tag 3:36)" = "$message" ] || fail "BLANK: one client's wrong password went on the message tag: $(tag 3:36)"
    fi
    fetch_gives A "T$next\nT$((next + 1))"
    next=$((next + 2))
  done
  grep -q "^OPEN: session" <<< "$(open_with "$alias" vqpass)" || fail "$alias: the right password did not open"
  txn_close_all
  echo "tds_client_login: on $alias, a wrong password answered its client alone and A read every row"
done

# The alias's own login refused: the alias is fatal, as for a server it cannot reach.
refused=$(open_with BADPW vqpass)
grep -qE "^OPEN failed: status 17 .*4002" <<< "$refused" || fail "BADPW's login was not refused: $refused"
[ "$(tag 1:37)" = 110 ] || fail "BADPW's own login refused left the alias at $(tag 1:37)"
[[ "$(tag 3:37)" == "TDS_ARCV 4002: "* ]] || fail "BADPW's message tag: $(tag 3:37)"
log_lines | grep -qF "Database alias BADPW failed: error 4002" || fail "no fatal line for BADPW"
tds_app_stop
echo "tds_client_login: the alias's own login refused still marks it fatal"
