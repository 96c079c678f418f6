#!/usr/bin/env bash
# What a client can make OCI_ARCV hold: a SELECT of 2 million rows (made on the server by
# generate_series) executed and fetched in blocks of 1000 keeps the historian's resident memory
# within a few MB of where it stood before the EXEC, through the fetches and after CLST: the rows
# stay on the server until a fetch asks for them.
#
#   bash tests/oci/oci_memory.sh BIN DIR
set -euo pipefail
bin=$1 app=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() {
  echo "oci_memory: $*" >&2
  [ -f "$app/historian.out" ] && cat "$app/historian.out" >&2
  [ -f "$app/client.out" ] && grep -v '^  ' "$app/client.out" >&2
  exit 1
}
export VQROOT=$root
unset VQPATH  # it would win over VQROOT
source "$root/tests/oci/oci_app.sh"
oci_app_user mem$$ Mem$$pw
rm -rf "$app"
bash "$root/scripts/oci_sample_app.sh" "$app" "$bin" VQTEST "-L 1" >/dev/null
pids=
# A server that was killed (or died) leaves its segment of /dev/shm behind: it is ours to remove.
trap 'exec 3>&- 2>/dev/null || true; for p in $pids; do kill "$p" 2>/dev/null || true; done
      wait 2>/dev/null || true; [ -z "${segment:-}" ] || rm -f "/dev/shm$segment"' EXIT
oci_app_run oci-memory

# One client fed a command at a time, so that the historian's memory is read between replies.
mkfifo "$app/in"
"$bin/vq_client" --task LOGGER --reply 5:2 --historian 5:40 --alias PLANT --timeout 60 < "$app/in" > "$app/client.out" 2>&1 &
pids="$pids $!"
exec 3> "$app/in"
replies=1  # the OPEN's
send() {  # send COMMAND: waits for its reply
  echo "$1" >&3
  replies=$((replies + 1))
  local _
  for _ in $(seq 1200); do
    [ "$(grep -cE '^[A-Z]{4}( failed)?: ' "$app/client.out")" -ge "$replies" ] && return 0
    sleep 0.05
  done
  fail "no reply to $1"
}
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$historian/status"; }
send "prep 1000 select g from generate_series(1, 2000000) g"
grep -q '^PREP: status [01] ' "$app/client.out" || fail "the PREP failed"
base=$(rss_kb)
peak=$base
send "exec"
grep -q '^EXEC: status [01] ' "$app/client.out" || fail "the EXEC failed"
now=$(rss_kb); [ "$now" -gt "$peak" ] && peak=$now
echo "oci_memory: before the EXEC ${base} kB, after it ${now} kB"
for _ in $(seq 20); do
  send "fetch 1000"
  now=$(rss_kb); [ "$now" -gt "$peak" ] && peak=$now
done
[ "$(grep -c '^FTCH: status [01] ' "$app/client.out")" = 20 ] || fail "not 20 fetches answered"
grep -q "G='20000'" "$app/client.out" || fail "the 20000th row did not come"
send "clst"
after=$(rss_kb); [ "$after" -gt "$peak" ] && peak=$after
echo "oci_memory: after 20 fetches of 1000 rows and CLST ${after} kB, at most ${peak} kB"
limit=$((base + 8192))
[ "$peak" -le "$limit" ] || fail "the historian grew from ${base} kB to ${peak} kB (more than 8 MB)"
exec 3>&-
"$bin/vq_kernelctl" stop OCI_ARCV > /dev/null
code=0
wait "$historian" || code=$?
[ "$code" = 0 ] || fail "OCI_ARCV exit code $code"
echo "oci_memory: a 2-million-row SELECT kept OCI_ARCV within 8 MB of where it started"
