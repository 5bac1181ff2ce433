#!/usr/bin/env bash
# MariaDB for the MySQL driver's tests: a throw-away server in a folder under
# $ZOLT_SERVICES_DIR, listening on 127.0.0.1 only, with its socket in that folder, one test
# database and a test user with a password.
#   mariadb.sh start|stop
set -euo pipefail
: "${ZOLT_SERVICES_DIR:?}"
# The server's folder is recorded here so that stop finds it again.
where="$ZOLT_SERVICES_DIR/mariadb.dir"
# As root the server must be told to stay root; otherwise it runs as the calling user.
run_as=()
[[ $(id -u) -eq 0 ]] && run_as=(--user=root)

# shellcheck source=free-port.bash
source "$(dirname "${BASH_SOURCE[0]}")/free-port.bash"

start() {
  stop
  local dir="$ZOLT_SERVICES_DIR/mariadb"
  rm -rf "$dir"
  mkdir -p "$dir/data"
  # The socket path must stay short (108 bytes); fall back to /tmp for deep folders.
  if ((${#dir} > 80)); then
    rm -rf "$dir"
    dir="$(mktemp -d /tmp/zolt-mariadb.XXXXXX)"
    mkdir -p "$dir/data"
  fi
  echo "$dir" >"$where"
  local port
  port="$(free_port 23306 23506)"
  cat >"$dir/my.cnf" <<CONF
[mariadbd]
datadir=$dir/data
socket=$dir/mariadb.sock
pid-file=$dir/mariadb.pid
bind-address=127.0.0.1
port=$port
skip-name-resolve
innodb_buffer_pool_size=32M
innodb_log_file_size=8M
innodb_flush_log_at_trx_commit=0
log-error=$dir/server.log
CONF
  mariadb-install-db --defaults-file="$dir/my.cnf" "${run_as[@]}" --auth-root-authentication-method=socket \
    --skip-test-db >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }
  mariadbd --defaults-file="$dir/my.cnf" "${run_as[@]}" </dev/null >/dev/null 2>&1 &
  local waited
  for waited in $(seq 1 120); do
    mariadb-admin --no-defaults --socket="$dir/mariadb.sock" -uroot ping >/dev/null 2>&1 && break
    if ((waited == 120)); then
      echo "mariadb.sh: the server did not start" >&2
      cat "$dir/server.log" >&2
      exit 1
    fi
    sleep 0.5
  done
  # A password with a blank and a quote, so that quoting on the way is exercised.
  local password="zolt test 'pw'"
  local quoted=${password//\'/\'\'}
  mariadb --no-defaults --socket="$dir/mariadb.sock" -uroot <<SQL
CREATE DATABASE zolt_test CHARACTER SET utf8mb4;
CREATE USER 'zolt_test'@'127.0.0.1' IDENTIFIED BY '$quoted';
GRANT ALL PRIVILEGES ON zolt_test.* TO 'zolt_test'@'127.0.0.1';
-- Tests whose statements name fixed tables (the object store) each take a database of their own.
GRANT ALL PRIVILEGES ON \`zolt\_test\_%\`.* TO 'zolt_test'@'127.0.0.1';
SQL
  {
    echo "ZOLT_MYSQL_HOST=127.0.0.1"
    echo "ZOLT_MYSQL_PORT=$port"
    echo "ZOLT_MYSQL_DATABASE=zolt_test"
    echo "ZOLT_MYSQL_USER=zolt_test"
    printf 'ZOLT_MYSQL_PASSWORD=%q\n' "$password"
  } >>"$ZOLT_SERVICES_DIR/env"
}

stop() {
  [[ -f "$where" ]] || return 0
  local dir pid
  dir="$(cat "$where")"
  if [[ -S "$dir/mariadb.sock" ]]; then
    mariadb-admin --no-defaults --socket="$dir/mariadb.sock" -uroot shutdown >/dev/null 2>&1 || true
  fi
  if [[ -f "$dir/mariadb.pid" ]]; then
    pid="$(cat "$dir/mariadb.pid")"
    kill "$pid" 2>/dev/null || true
  fi
  rm -f "$where"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
