#!/usr/bin/env bash
# The private PostgreSQL server of scripts/db_servers.sh started, restarted and stopped from a
# working directory of mode 0700 (as a checkout in a home folder is): none of the server's programs
# may print a warning, since a newcomer following the pages takes any for a failure.
#
#   bash tests/docs/db_servers_quiet.sh SOURCE-DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)
home=$(mktemp -d)          # mode 0700, as a home folder
trap 'rm -rf "$home"' EXIT
out=$(cd "$home" && bash -c '
  source "$1/scripts/db_servers.sh"
  mkdir servers
  db_start_postgres servers || exit 1
  db_postgres_down && db_postgres_up || { db_stop_servers; exit 1; }
  db_stop_servers' _ "$source_dir" 2>&1)
code=$?
[ "$code" -eq 0 ] || { echo "db_servers_quiet: the server did not start, restart and stop (exit $code): $out" >&2; exit 1; }
[ -z "$out" ] || { echo "db_servers_quiet: the server's programs printed: $out" >&2; exit 1; }
echo "db_servers_quiet: started, restarted and stopped without a word"
