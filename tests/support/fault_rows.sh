# Sourced by the fault tests whose clients write "stored FIRST COUNT" and "failed FIRST COUNT ..."
# lines to $app/client*.out: fault_rows_check TABLE-FILE NAME holds the keys of the table (one a line,
# as often as found, sorted) against them: no key twice, every acknowledged key there, no key that
# no client sent. Needs $app and a fail function; prints the counts after NAME.
fault_rows_expand() {
  awk -v kind="$1" '($1 == "stored" || $1 == "failed") && (kind == "" || $1 == kind) { for (i = 0; i < $3 + 0; ++i) print $2 + i }' \
    "$app"/client*.out | sort -n
}
fault_rows_check() {
  local table=$1 name=$2
  fault_rows_expand stored > "$app/acknowledged"
  fault_rows_expand "" > "$app/sent"
  [ -z "$(uniq -d "$table")" ] || fail "rows stored twice: $(uniq -d "$table" | head -5 | tr '\n' ' ')"
  local missing stray
  missing=$(comm -23 "$app/acknowledged" "$table" | head -5)
  [ -z "$missing" ] || fail "acknowledged rows missing from the table: $missing"
  stray=$(comm -13 "$app/sent" "$table" | head -5)
  [ -z "$stray" ] || fail "rows in the table that no client sent: $stray"
  echo "$name: $(wc -l < "$app/acknowledged") rows acknowledged, $(wc -l < "$table") in the table"
}
