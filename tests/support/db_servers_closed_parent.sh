#!/usr/bin/env bash
# The test servers of scripts/db_servers.sh from a scratch directory whose parent other users cannot
# enter (a checkout in a home of mode 0700): both servers start, answer on their sockets, and stop
# leaving nothing behind outside the scratch directory. Run as root the servers run as their own
# users, who cannot reach the scratch directory itself. Started, restarted and stopped from inside
# that closed parent, PostgreSQL's programs print nothing (a newcomer takes a warning for a failure).
#
#   bash tests/support/db_servers_closed_parent.sh DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$1
fail() { echo "db_servers_closed_parent: $*" >&2; exit 1; }
rm -rf "$dir"
mkdir -p "$dir/closed/scratch"
chmod 700 "$dir/closed"
source "$root/scripts/db_servers.sh"
trap 'db_stop_servers; rm -rf "$dir"' EXIT
trap 'exit 1' TERM INT

cd "$dir/closed"
db_start_postgres "$dir/closed/scratch" 2>"$dir/pg.err" || { cat "$dir/pg.err" >&2; fail "PostgreSQL did not start"; }
[ "$(psql -X -q -t -A -h "$db_pg_socket_dir" -U vq -d postgres -c 'SELECT 40 + 2')" = 42 ] ||
  fail "PostgreSQL does not answer on $db_pg_socket_dir"
pg_dir=$db_pg_socket_dir
if command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ]; then
  db_start_mariadb "$dir/closed/scratch" || fail "MariaDB did not start"
  [ "$(mariadb --no-defaults --socket="$db_maria_socket" -u vq -N -B -e 'SELECT 40 + 2' vqtest)" = 42 ] ||
    fail "MariaDB does not answer on $db_maria_socket"
  maria_dir=$(dirname "$db_maria_socket")
fi
# The servers need no directory open to every user: the scratch directory and each server's own
# are writable by their owners only.
not_open() {
  local d
  for d in "$@"; do
    [ -z "$d" ] || [ -z "$(find "$d" -maxdepth 0 -perm /022)" ] ||
      fail "$d is writable by others than its owner (mode $(stat -c %a "$d"))"
  done
}
not_open "$dir/closed/scratch" "$pg_dir" "${maria_dir:-}"
# A restart under the same directory, as the fault tests do.
db_postgres_down 2>>"$dir/pg.err"
db_postgres_up 2>>"$dir/pg.err" || { cat "$dir/pg.err" >&2; fail "PostgreSQL did not start again"; }
db_stop_servers 2>>"$dir/pg.err"
[ ! -s "$dir/pg.err" ] || fail "PostgreSQL's programs printed: $(cat "$dir/pg.err")"
for d in "$pg_dir" "${maria_dir:-}"; do
  case $d in
    ""|"$dir"/*) ;;
    *) [ ! -e "$d" ] || fail "$d is left after the servers stopped" ;;
  esac
done
# From a scratch directory the servers' users can reach (a checkout anyone may enter), the server
# lives inside it, and again nothing is opened to every user. The checkout itself may be closed to
# them (a home of mode 0700), so that case runs in a folder of its own in the temporary folder.
open_dir=""
trap 'db_stop_servers; rm -rf "$dir" ${open_dir:+"$open_dir"}' EXIT
for base in "${TMPDIR:-}" /tmp; do
  [ -n "$base" ] && [ -d "$base" ] || continue
  open_dir=$(mktemp -d "$base/vqdb-open.XXXXXX") || { open_dir=""; continue; }
  chmod 755 "$open_dir"
  if [ "$(id -u)" -ne 0 ] || runuser -u postgres -- test -x "$open_dir" 2>/dev/null; then
    break
  fi
  rm -rf "$open_dir"
  open_dir=""
done
if [ -z "$open_dir" ]; then
  echo "db_servers_closed_parent: the servers ran from under a parent of mode 0700; the open case is" \
       "skipped: no folder the servers' users can enter could be made in ${TMPDIR:-/tmp} or /tmp"
  exit 77
fi
mkdir "$open_dir/scratch"
db_start_postgres "$open_dir/scratch" || fail "PostgreSQL did not start from an open parent"
[ "$(psql -X -q -t -A -h "$db_pg_socket_dir" -U vq -d postgres -c 'SELECT 40 + 2')" = 42 ] ||
  fail "PostgreSQL does not answer on $db_pg_socket_dir"
case $db_pg_socket_dir in
  "$open_dir/scratch"/*) ;;
  *) fail "PostgreSQL went to $db_pg_socket_dir, outside the scratch directory its user can reach" ;;
esac
not_open "$open_dir/scratch" "$db_pg_socket_dir"
db_stop_servers
echo "db_servers_closed_parent: both servers ran from under a parent of mode 0700, and none needs a directory open to all"
