#!/usr/bin/env bash
# XBS_ARCV's dBASE engine through a real session: the kernel server, XBS_ARCV and a client process
# on the sample application. A table is created, rows inserted, updated, deleted, purged and packed,
# and what a SELECT fetches and what python3-dbfread reads back from the files are compared with
# what must remain; a ring table of maximum 3 keeps its newest 3 rows across a restart of XBS_ARCV.
#
#   bash tests/demo/engine_session.sh BIN DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 app=$2
bash scripts/sample_app.sh "$app" "$bin" "-L 1 -i 30"
export VQKERNEL_SEGMENT=/vq-engine-$$ VQAPP=$app VQNAME=hist VQDOMAIN=PLANT VQUSER=test
source scripts/app_run.sh
trap app_cleanup EXIT
fail() { echo "engine_session: $*" >&2; exit 1; }
expect() { grep -qF -- "$2" "$1" || { cat "$1"; fail "expected \"$2\""; }; }
refuse() { ! grep -qF -- "$2" "$1" || { cat "$1"; fail "did not expect \"$2\""; }; }
client() {
  local args=()
  for c in "$@"; do args+=(-c "$c"); done
  # Some steps expect a refusal, which makes vq_client exit 1: the replies are checked by their texts.
  "$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:1 --alias PLANT --timeout 20 "${args[@]}" || true
}
dbf_rows() {  # the live records of a data file, one "k=v ..." line each
  /usr/bin/python3 - "$1" <<'PY'
import sys, dbfread
for r in dbfread.DBF(sys.argv[1]):
    print(" ".join("%s=%s" % (k, v) for k, v in r.items()))
PY
}

app_start_server
app_start_historian

# Data statements on a table with a unique index.
client "prep CREATE TABLE ITEMS (ID INTEGER, NAME CHAR(10), V FLOAT)" "exec" \
  "prep CREATE UNIQUE INDEX ITEMSID ON ITEMS (ID)" "exec" \
  "prep INSERT INTO ITEMS VALUES (1, 'one', 1.5)" "exec" \
  "prep INSERT INTO ITEMS VALUES (2, 'two', 2.5)" "exec" \
  "prep INSERT INTO ITEMS VALUES (3, 'three', 3.5)" "exec" \
  "prep INSERT INTO ITEMS VALUES (4, 'four', 4.5)" "exec" \
  "prep INSERT INTO ITEMS VALUES (5, 'five', 5.5)" "exec" \
  "prep INSERT INTO ITEMS VALUES (5, 'again', 0)" "exec" \
  "prep UPDATE ITEMS SET V = 99 WHERE ID = 2" "exec" \
  "prep DELETE FROM ITEMS WHERE ID = 3" "exec" \
  "prep PURGE FROM ITEMS WHERE NAME = 'four'" "exec" \
  "prep PACK TABLE ITEMS" "exec" \
  "dsql select ID, NAME, V from ITEMS order by ID" \
  "prep 10 select ID, NAME, V from ITEMS order by ID" "exec" "fetch 10" > "$app/items.out"
expect "$app/items.out" "status 19 HSDUPLICATE"
# The duplicate's text names the table, not the server's directory.
expect "$app/items.out" "ITEMS ITEMSID duplicate key"
refuse "$app/items.out" "db/plant"
expect "$app/items.out" "3 rows"
expect "$app/items.out" "ID='1' NAME='one' V='1.5'"
expect "$app/items.out" "ID='2' NAME='two' V='99'"
expect "$app/items.out" "ID='5' NAME='five' V='5.5'"
refuse "$app/items.out" "NAME='three'"
refuse "$app/items.out" "NAME='four'"
dbf_rows "$app/db/plant/ITEMS.cdb" > "$app/items.dbf"
[ "$(wc -l < "$app/items.dbf")" = 3 ] || { cat "$app/items.dbf"; fail "dbfread does not read 3 records"; }
expect "$app/items.dbf" "ID=2 NAME=two V=99"
[ -s "$app/db/plant/sys_file.cdb" ] || fail "no catalogue"
dbf_rows "$app/db/plant/sys_file.cdb" > "$app/catalogue.dbf"
expect "$app/catalogue.dbf" "ITEMSID"

# A ring of 3 rows across a restart of the historian.
client "prep CREATE TABLE RING (N INTEGER)" "exec" "prep CREATE UNIQUE INDEX RINGN ON RING (N)" "exec" \
  "maxr ring 3" > "$app/ring.out"
for n in 1 2 3 4; do client "prep INSERT INTO RING VALUES ($n)" "exec" >> "$app/ring.out"; done
app_stop_historian
app_start_historian
client "prep INSERT INTO RING VALUES (5)" "exec" \
  "dsql select N from RING order by N" "prep 10 select N from RING order by N" "exec" "fetch 10" >> "$app/ring.out"
expect "$app/ring.out" "3 rows"
for n in 3 4 5; do expect "$app/ring.out" "N='$n'"; done
for n in 1 2; do refuse "$app/ring.out" "N='$n'"; done
app_stop_historian
echo "engine_session: every statement gave the expected result"
