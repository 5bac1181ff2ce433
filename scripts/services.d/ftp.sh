#!/usr/bin/env bash
# FTP server on loopback for the FTP client's tests: pyftpdlib under Debian's own interpreter,
# on a free port, with an account for the photo site, one for the gateway, one whose uploads
# stop at a small quota (a server failing mid-transfer) and one that may not rename files.
#   ftp.sh start|stop     (ZOLT_SERVICES_DIR must be set; see scripts/services)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$ZOLT_SERVICES_DIR/ftp"
python=/usr/bin/python3

stop() {
  if [[ -f "$dir/pid" ]]; then
    # The server leads its own process group, with one process per open session.
    kill -- "-$(cat "$dir/pid")" 2>/dev/null || true
    rm -f "$dir/pid"
  fi
}

start() {
  stop
  rm -rf "$dir"
  mkdir -p "$dir/photo" "$dir/gateway" "$dir/quota" "$dir/norename"
  password() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }
  local photo_password gateway_password quota_password norename_password quota=65536
  photo_password="$(password)"
  gateway_password="$(password)"
  quota_password="$(password)"
  norename_password="$(password)"
  (
    umask 077
    printf '%s\t%s\t%s\n' zoltphoto "$photo_password" "$dir/photo" \
      zoltgateway "$gateway_password" "$dir/gateway" > "$dir/accounts"
    printf '%s\t%s\t%s\t%s\n' zoltquota "$quota_password" "$dir/quota" "$quota" >> "$dir/accounts"
    # Everything but renaming ("f").
    printf '%s\t%s\t%s\t\t%s\n' zoltnorename "$norename_password" "$dir/norename" elradmw \
      >> "$dir/accounts"
  )
  # The server changes its working folder while it serves; start it in its own folder.
  cd "$dir"
  setsid "$python" "$here/ftpserver.py" --accounts "$dir/accounts" --port-file "$dir/port" \
    > "$dir/server.log" 2>&1 < /dev/null &
  echo $! > "$dir/pid"
  for _ in $(seq 100); do
    [[ -s "$dir/port" ]] && break
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      echo "ftp: the server did not start:" >&2
      cat "$dir/server.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  [[ -s "$dir/port" ]] || { echo "ftp: the server did not report its port" >&2; exit 1; }
  cat >> "$ZOLT_SERVICES_DIR/env" <<VARS
ZOLT_FTP_HOST=127.0.0.1
ZOLT_FTP_PORT=$(cat "$dir/port")
ZOLT_FTP_PHOTO_USER=zoltphoto
ZOLT_FTP_PHOTO_PASSWORD=$photo_password
ZOLT_FTP_PHOTO_DIR=$dir/photo
ZOLT_FTP_GATEWAY_USER=zoltgateway
ZOLT_FTP_GATEWAY_PASSWORD=$gateway_password
ZOLT_FTP_GATEWAY_DIR=$dir/gateway
ZOLT_FTP_QUOTA_USER=zoltquota
ZOLT_FTP_QUOTA_PASSWORD=$quota_password
ZOLT_FTP_QUOTA_DIR=$dir/quota
ZOLT_FTP_QUOTA_BYTES=$quota
ZOLT_FTP_NORENAME_USER=zoltnorename
ZOLT_FTP_NORENAME_PASSWORD=$norename_password
ZOLT_FTP_NORENAME_DIR=$dir/norename
VARS
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
