#!/usr/bin/env bash
# The sample application scripts that put a password into the application (DSN_ARCV's in its
# connection string, OCI_ARCV's and TDS_ARCV's in their alias rows) keep it to their owner: each
# takes it from the environment (or a file), written under a umask that lets everyone read, every
# file that holds the password is of mode 0600, and no python3 the script runs is given it on its
# command line (where ps shows it to every user). A python3 placed first on PATH records each
# command line it is started with. A password given on the writer's own command line is refused,
# with nothing written.
#
#   bash tests/demo/sample_secrets.sh BIN DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$1 work=$2
fail() { echo "sample_secrets: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/shim"
real_python=$(command -v python3)
cat > "$work/shim/python3" <<SH
#!/bin/sh
printf '%s\n' "\$*" >> "$work/python_args"
exec "$real_python" "\$@"
SH
chmod 755 "$work/shim/python3"
export VQ_OCI_CONNINFO="host=$work/no-server dbname=postgres"
password=Sx$$secret
printf 'DRIVER=none;UID=hist;PWD=%s' "$password" > "$work/connection"
# name | writer and its arguments after DIR and BIN | its environment
cases=(
  "dsn|dsn_sample_app.sh|VQ_DSN_CONNECTION=DRIVER=none;UID=hist;PWD=$password"
  "dsn_file|dsn_sample_app.sh -L 1|VQ_DSN_CONNECTION_FILE=$work/connection"
  "oci|oci_sample_app.sh VQTEST|VQ_OCI_APP_USER=hist VQ_OCI_APP_PASSWORD=$password"
  "tds|tds_sample_app.sh VQTDS vqdb hist|VQ_TDS_APP_PASSWORD=$password"
  "tds_server|tds_sample_app.sh|VQ_TDS_APP_PASSWORD=$password"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name writer environment <<< "$c"
  words=($writer)
  app=$work/$name
  : > "$work/python_args"
  (umask 022 && env $environment PATH="$work/shim:$PATH" bash "scripts/${words[0]}" "$app" "$bin" "${words[@]:1}") \
    > "$work/$name.out" 2>&1 || { cat "$work/$name.out"; fail "$name: the writer failed"; }
  [ -s "$work/python_args" ] || fail "$name: the writer ran no python3 through PATH"
  # The vq_tds_server the TDS writer starts without a SERVER: its command line, then it stops.
  if [ -f "$app/tds/server.pid" ]; then
    server_pid=$(cat "$app/tds/server.pid")
    args=$(tr '\0' ' ' < "/proc/$server_pid/cmdline" 2>/dev/null || true)
    kill "$server_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    [ -n "$args" ] || fail "$name: the server is not running"
    [[ "$args" != *"$password"* ]] || fail "$name: vq_tds_server was given the password on its command line"
  fi
  ! grep -qF "$password" "$work/python_args" || fail "$name: python3 was given the password on its command line"
  holding=$(grep -rlF "$password" "$app" || true)
  [ -n "$holding" ] || fail "$name: no file holds the password"
  for f in $holding; do
    [ "$(stat -c %a "$f")" = 600 ] || fail "$name: ${f#"$app/"} holds the password at mode $(stat -c %a "$f")"
  done
  echo "sample_secrets $name: $(echo $holding | wc -w) files hold the password, each of mode 0600"
done
# The password as a word of the writer's own command line, as these scripts once took it.
refused=(
  "dsn|dsn_sample_app.sh DRIVER=none;UID=hist;PWD=$password"
  "tds|tds_sample_app.sh VQTDS vqdb hist $password"
)
for c in "${refused[@]}"; do
  IFS='|' read -r name writer <<< "$c"
  words=($writer)
  app=$work/refused-$name
  code=0
  bash "scripts/${words[0]}" "$app" "$bin" "${words[@]:1}" > "$work/$name.refused.out" 2>&1 || code=$?
  [ "$code" != 0 ] || fail "$name: a password on the command line was taken"
  [ ! -e "$app/kernel.json" ] || fail "$name: a refused writer wrote the application"
  grep -q "not from the command line" "$work/$name.refused.out" ||
    fail "$name: the refusal does not say where the password goes: $(cat "$work/$name.refused.out")"
done
rm -rf "$work"
echo "sample_secrets: the password stays off command lines and in files of their owner alone"
