# vq_tds_server for the tests, the sample application and trials, sourced by the scripts that need
# a TDS 5.0 server. The server listens on 127.0.0.1 on an ephemeral port; a FreeTDS configuration
# names it VQTDS with TDS version 5.0.
#
#   source scripts/tds_server.sh
#   tds_server_start SCRATCH [SERVER-OPTION...]
#       databases in SCRATCH/tds (master and vqdb exist), login $VQTDS_USER:$VQTDS_PASSWORD
#       (default vq:vqpass) unless options name others; exports FREETDSCONF (SCRATCH/tds/freetds.conf),
#       VQTDS_PORT, VQTDS_SERVER (VQTDS), and sets tds_server_pid
#   tds_server_stop
#
# The program is $VQ_TDS_SERVER, or build/test/bin/vq_tds_server of this tree. A start that fails
# prints the server's log and returns non-zero.

tds_server_pid=""

tds_server_start() {
  local scratch=$1; shift
  local bin=${VQ_TDS_SERVER:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/test/bin/vq_tds_server}
  [ -x "$bin" ] || { echo "tds_server: no program at $bin" >&2; return 1; }
  local dir=$scratch/tds
  mkdir -p "$dir"
  local login=()
  # The login goes in a file of the owner's alone: a --login word would show its password to ps.
  case " $* " in
    *" --login "*|*" --users "*) ;;
    *) (umask 077 && printf '%s:%s\n' "${VQTDS_USER:-vq}" "${VQTDS_PASSWORD:-vqpass}" >"$dir/users")
       login=(--users "$dir/users") ;;
  esac
  rm -f "$dir/port"
  "$bin" --dir "$dir" --database vqdb "${login[@]}" "$@" >"$dir/port" 2>"$dir/server.log" &
  tds_server_pid=$!
  local i
  for i in $(seq 1 100); do
    [ -s "$dir/port" ] && break
    kill -0 "$tds_server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! [ -s "$dir/port" ]; then
    cat "$dir/server.log" >&2
    tds_server_stop
    return 1
  fi
  VQTDS_PORT=$(head -1 "$dir/port")
  printf '[VQTDS]\n\thost = 127.0.0.1\n\tport = %s\n\ttds version = 5.0\n' "$VQTDS_PORT" >"$dir/freetds.conf"
  export FREETDSCONF=$dir/freetds.conf VQTDS_PORT VQTDS_SERVER=VQTDS
}

tds_server_stop() {
  if [ -n "$tds_server_pid" ]; then
    kill "$tds_server_pid" 2>/dev/null || true
    wait "$tds_server_pid" 2>/dev/null || true
    tds_server_pid=""
  fi
}
