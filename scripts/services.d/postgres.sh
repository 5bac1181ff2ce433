#!/usr/bin/env bash
# PostgreSQL 15 for the data-access tests: a throw-away cluster in a folder under
# $ZOLT_SERVICES_DIR, listening on 127.0.0.1 only, with its socket in that folder.
#   postgres.sh start|stop
# The server refuses to run as root, so the cluster belongs to the postgres user.
set -euo pipefail
bin=/usr/lib/postgresql/15/bin
: "${ZOLT_SERVICES_DIR:?}"
# The cluster's folder is recorded here so that stop finds it again.
where="$ZOLT_SERVICES_DIR/postgres.dir"
as_postgres=()
[[ $(id -u) -eq 0 ]] && as_postgres=(runuser -u postgres --)

# shellcheck source=free-port.bash
source "$(dirname "${BASH_SOURCE[0]}")/free-port.bash"

start() {
  stop
  local dir="$ZOLT_SERVICES_DIR/postgres"
  rm -rf "$dir"
  mkdir -p "$dir"
  if [[ ${#as_postgres[@]} -gt 0 ]]; then
    # The postgres user must reach the folder; when a parent is closed to it, use /tmp.
    if ! "${as_postgres[@]}" test -x "$dir"; then
      rmdir "$dir"
      dir="$(mktemp -d /tmp/zolt-postgres.XXXXXX)"
    fi
    chown postgres: "$dir"
  fi
  echo "$dir" >"$where"
  local data="$dir/data"
  "${as_postgres[@]}" "$bin/initdb" -D "$data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
  local port
  port="$(free_port 25432 25632)"
  cat >>"$data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
fsync = off
# Each XMLServer of the example holds a connection per collection from its start, and the
# two-process sites of several suites start at once.
max_connections = 400
CONF
  # The test role logs in over TCP with its password; the superuser only over the socket.
  cat >"$data/pg_hba.conf" <<CONF
local all postgres trust
host  all all 127.0.0.1/32 scram-sha-256
CONF
  "${as_postgres[@]}" "$bin/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 start >/dev/null \
    || { cat "$dir/server.log" >&2; exit 1; }
  # A password with a blank and a quote, so that the connection string's quoting is exercised.
  local password="zolt test 'pw'"
  "${as_postgres[@]}" "$bin/psql" -q -h "$dir" -p "$port" -U postgres -d postgres \
    -v ON_ERROR_STOP=1 -v pw="$password" <<'SQL'
CREATE ROLE zolt_test LOGIN PASSWORD :'pw';
CREATE DATABASE zolt_test OWNER zolt_test;
SQL
  {
    echo "ZOLT_PG_HOST=127.0.0.1"
    echo "ZOLT_PG_PORT=$port"
    echo "ZOLT_PG_DBNAME=zolt_test"
    echo "ZOLT_PG_USER=zolt_test"
    printf 'ZOLT_PG_PASSWORD=%q\n' "$password"
  } >>"$ZOLT_SERVICES_DIR/env"
}

stop() {
  [[ -f "$where" ]] || return 0
  local dir
  dir="$(cat "$where")"
  if [[ -f "$dir/data/postmaster.pid" ]]; then
    "${as_postgres[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
  fi
  rm -f "$where"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
