# Private database servers for the tests and the benchmarks, sourced by scripts/test.sh and
# scripts/bench.sh. Each server lives in a directory of its own under a scratch directory, listens
# on a Unix socket there and nowhere else, and is stopped by db_stop_servers (call it on exit).
#
#   source scripts/db_servers.sh
#   db_start_postgres SCRATCH [SERVER-OPTION...]   # sets db_pg_socket_dir; user "vq", database postgres
#   db_postgres_down, db_postgres_up               # stops it (fast shutdown) and starts it again
#   db_start_mariadb SCRATCH                       # sets db_maria_socket; user "vq", database vqtest
#   db_odbc_exports                                # exports the ODBC connection strings for the tests
#   db_odbc_settings                               # the drivers' settings of the tests (in db_odbc_exports)
#   db_oci_exports                                 # the OCI layer's names file and connection values
#   db_stop_servers
#
# A start that fails prints the server's log and returns non-zero; the caller decides what follows.

db_pg_data=""
db_pg_options=""
db_pg_owned=""
db_maria_pid=""
db_maria_owned=""
db_as_pg=()
db_as_maria=()
if [ "$(id -u)" -eq 0 ]; then
  # Neither server runs as root: PostgreSQL refuses to, MariaDB needs its own user named.
  db_as_pg=(runuser -u postgres --)
  db_as_maria=(--user=mysql)
fi

# PostgreSQL's programs as its user, run from / so that they never start in a directory that user
# cannot enter (a home of mode 0700), which each would warn of.
db_as_postgres() { (cd / && "${db_as_pg[@]}" "$@"); }

# Run as root, a server runs as its own user, who must pass through the scratch directory to reach
# its own directory in it: others get the search bit and nothing more (no listing, no writing).
# Run as any other user, the server is that user's and the scratch directory keeps its mode.
db_scratch_passable() { [ "$(id -u)" -ne 0 ] || chmod o+x "$1"; }

# The directory a server lives in: SCRATCH/NAME when the server's own user can reach SCRATCH,
# else a directory of its own under /tmp (a checkout in a home of mode 0700 shuts the server's
# user out of the build tree), which the server's stop removes.
db_server_dir() {
  local scratch=$1 name=$2 user=$3
  if [ "$(id -u)" -ne 0 ] || runuser -u "$user" -- test -x "$scratch" 2>/dev/null; then
    echo "$scratch/$name"
    return 0
  fi
  local own
  own=$(mktemp -d /tmp/vqdb-"$name".XXXXXX) || return 1
  chmod 755 "$own"
  echo "$own/$name"
}

db_pg_bin() { ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1; }

db_start_postgres() {
  local scratch; scratch=$(cd "$1" && pwd) || return 1
  shift
  local bin; bin=$(db_pg_bin)
  [ -n "$bin" ] || { echo "db_servers: no PostgreSQL server installed" >&2; return 1; }
  db_scratch_passable "$scratch"
  local dir; dir=$(db_server_dir "$scratch" pg postgres) || return 1
  [ "$dir" = "$scratch/pg" ] && db_pg_owned="" || db_pg_owned=$(dirname "$dir")
  mkdir -p "$dir"
  # The server's own directory: its user's (the socket, the data and the log are in it).
  [ "$(id -u)" -ne 0 ] || chown postgres "$dir"
  db_as_postgres "$bin/initdb" -D "$dir/data" -A trust -U vq >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; db_stop_postgres; return 1; }
  # The tests' own user vq stays trusted on the private socket; every other user logs in with its
  # password (the OCI layer's Oracle users).
  printf 'local all vq trust\nlocal all all scram-sha-256\n' >"$dir/data/pg_hba.conf"
  db_pg_data=$dir/data
  db_pg_socket_dir=$dir
  db_pg_options="$*"
  db_postgres_up || { db_pg_data=""; db_stop_postgres; return 1; }
}

# Starts the server of db_start_postgres again after db_postgres_down (a restart under its clients).
db_postgres_up() {
  db_as_postgres "$(db_pg_bin)/pg_ctl" -D "$db_pg_data" -l "$db_pg_socket_dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -k $db_pg_socket_dir $db_pg_options" start >/dev/null ||
    { cat "$db_pg_socket_dir/server.log" >&2; return 1; }
}

# A fast shutdown: open transactions are rolled back and every client's connection is ended.
db_postgres_down() {
  db_as_postgres "$(db_pg_bin)/pg_ctl" -D "$db_pg_data" -m fast -w stop >/dev/null
}

db_start_mariadb() {
  local scratch=$1
  command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ] ||
    { echo "db_servers: no MariaDB server installed" >&2; return 1; }
  db_scratch_passable "$scratch"
  local dir; dir=$(db_server_dir "$scratch" maria mysql) || return 1
  [ "$dir" = "$scratch/maria" ] && db_maria_owned="" || db_maria_owned=$(dirname "$dir")
  mkdir -p "$dir"
  [ "$(id -u)" -ne 0 ] || chown mysql "$dir"
  local common=(--no-defaults --datadir="$dir/data" "${db_as_maria[@]}")
  mariadb-install-db "${common[@]}" --skip-test-db --auth-root-authentication-method=socket \
    >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; db_stop_mariadb; return 1; }
  # The tests' own account, password-less and reachable only through the private socket.
  cat >"$dir/init.sql" <<'EOF'
CREATE DATABASE IF NOT EXISTS vqtest;
CREATE USER IF NOT EXISTS 'vq'@'localhost';
GRANT ALL ON *.* TO 'vq'@'localhost';
EOF
  chmod 644 "$dir/init.sql"
  db_maria_socket=$dir/mysqld.sock
  /usr/sbin/mariadbd "${common[@]}" --skip-networking --socket="$db_maria_socket" \
    --pid-file="$dir/mysqld.pid" --log-error="$dir/server.log" --init-file="$dir/init.sql" \
    --innodb-buffer-pool-size=32M --innodb-log-file-size=16M --skip-log-bin \
    --innodb-flush-log-at-trx-commit=0 >/dev/null 2>&1 &
  db_maria_pid=$!
  local i
  for i in $(seq 1 300); do
    if [ -S "$db_maria_socket" ] && mariadb-admin --no-defaults --socket="$db_maria_socket" -u vq ping \
         >/dev/null 2>&1; then
      return 0
    fi
    kill -0 "$db_maria_pid" 2>/dev/null || break
    sleep 0.2
  done
  cat "$dir/server.log" >&2
  db_stop_mariadb
  return 1
}

db_stop_mariadb() {
  if [ -n "$db_maria_pid" ]; then
    kill "$db_maria_pid" 2>/dev/null || true
    wait "$db_maria_pid" 2>/dev/null || true
  fi
  db_maria_pid=""
  [ -z "$db_maria_owned" ] || rm -rf "$db_maria_owned"
  db_maria_owned=""
}

db_stop_postgres() {
  [ -z "$db_pg_data" ] || db_postgres_down 2>/dev/null || true
  db_pg_data=""
  [ -z "$db_pg_owned" ] || rm -rf "$db_pg_owned"
  db_pg_owned=""
}

db_stop_servers() {
  db_stop_mariadb
  db_stop_postgres
}

# The file of an ODBC driver that a Debian package installed.
db_odbc_driver() {
  local f
  for f in /usr/lib/*/odbc/"$1" /usr/lib/odbc/"$1"; do
    [ -e "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}

# The drivers' own settings from scripts/odbc/odbcinst.ini instead of the machine's (no log files).
db_odbc_settings() {
  export ODBCSYSINI
  ODBCSYSINI=$(cd "$(dirname "${BASH_SOURCE[0]}")/odbc" && pwd)
}

# Connection strings name the driver's file (DRIVER=), so that nothing of the machine's ODBC
# configuration is touched or relied on. A server that did not start leaves its string unset, and
# the tests that need it fail.
db_odbc_exports() {
  local driver
  db_odbc_settings
  if [ -n "$db_pg_data" ] && driver=$(db_odbc_driver psqlodbca.so); then
    export VQ_ODBC_PG="DRIVER=$driver;SERVERNAME=$db_pg_socket_dir;DATABASE=postgres;UID=vq"
  fi
  if [ -n "$db_maria_pid" ] && driver=$(db_odbc_driver libmaodbc.so); then
    export VQ_ODBC_MARIADB="DRIVER=$driver;SOCKET=$db_maria_socket;DATABASE=vqtest;UID=vq"
  fi
  if driver=$(db_odbc_driver libsqlite3odbc.so); then
    # The driver alone: each test names its own database file with DATABASE=.
    export VQ_ODBC_SQLITE="DRIVER=$driver"
  fi
}

# The OCI layer on the PostgreSQL server: a names file with the name VQTEST for it, the default
# connection of a login without a connect name, and the administrator's connection for
# vq_oci_setup. Unset when the server is not running.
db_oci_exports() {
  [ -n "$db_pg_data" ] || return 0
  local names=$db_pg_socket_dir/ocinames.ora
  printf '# connect names of the OCI layer\nVQTEST = host=%s dbname=postgres\n' "$db_pg_socket_dir" >"$names"
  export VQ_OCI_NAMES=$names
  export VQ_OCI_DEFAULT="host=$db_pg_socket_dir dbname=postgres"
  export VQ_OCI_ADMIN="host=$db_pg_socket_dir dbname=postgres user=vq"
}
