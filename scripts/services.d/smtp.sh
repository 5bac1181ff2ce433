#!/usr/bin/env bash
# SMTP sinks on loopback for the mail client's tests: aiosmtpd under Debian's own interpreter
# (scripts/services.d/smtpsink.py), on free ports: one plain, one with STARTTLS and AUTH LOGIN
# (the test CA's certificate; a password with a blank and a quote), one offering AUTH LOGIN
# without TLS. Each stores the messages it accepts in its own folder.
#   smtp.sh start|stop     (ZOLT_SERVICES_DIR must be set; see scripts/services)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$ZOLT_SERVICES_DIR/smtp"
python=/usr/bin/python3

# shellcheck source=free-port.bash
source "$here/free-port.bash"
# shellcheck source=process.bash
source "$here/process.bash"

stop() {
  stop_process "$dir"
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir"
  bash "$here/testca.sh" start
  local ca="$ZOLT_SERVICES_DIR/testca"
  local user=zoltmail password="zolt mail 'pw'"
  (umask 077; printf '%s\n' "$password" > "$dir/password")
  local plain tls plainauth
  plain="$(free_port 22525 22625)"
  tls="$(free_port $((plain + 1)) 22725)"
  plainauth="$(free_port $((tls + 1)) 22825)"
  setsid "$python" "$here/smtpsink.py" --ready-file "$dir/ready" \
    --sink "127.0.0.1:$plain:$dir/plain:plain" \
    --sink "127.0.0.1:$tls:$dir/tls:tls" \
    --sink "127.0.0.1:$plainauth:$dir/plainauth:plainauth" \
    --cert "$ca/server.pem" --key "$ca/server.key" --user "$user" --password-file "$dir/password" \
    > "$dir/server.log" 2>&1 < /dev/null &
  echo $! > "$dir/pid"
  wait_started "$dir" smtp test -s "$dir/ready"
  {
    echo "ZOLT_SMTP_HOST=127.0.0.1"
    echo "ZOLT_SMTP_PORT=$plain"
    echo "ZOLT_SMTP_DIR=$dir/plain"
    echo "ZOLT_SMTP_TLS_PORT=$tls"
    echo "ZOLT_SMTP_TLS_DIR=$dir/tls"
    echo "ZOLT_SMTP_PLAINAUTH_PORT=$plainauth"
    echo "ZOLT_SMTP_PLAINAUTH_DIR=$dir/plainauth"
    echo "ZOLT_SMTP_USER=$user"
    printf 'ZOLT_SMTP_PASSWORD=%q\n' "$password"
    echo "ZOLT_SMTP_SINK=$here/smtpsink.py"
  } >> "$ZOLT_SERVICES_DIR/env"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
