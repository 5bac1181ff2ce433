#!/usr/bin/env bash
# A throw-away certificate authority for the tests' TLS servers, and one server certificate
# it signs for 127.0.0.1 (and localhost, and the two addresses that the direct-mail tests give
# their exchangers inside their network namespace).
#   testca.sh start|stop     (ZOLT_SERVICES_DIR must be set; see scripts/services)
# Other server scripts that need the certificate run "testca.sh start" first; a second start
# keeps what the first one made, so every server of one run shares one authority.
set -euo pipefail
dir="$ZOLT_SERVICES_DIR/testca"

stop() {
  rm -rf "$dir"
}

start() {
  if [[ ! -s "$dir/server.pem" ]]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    (
      cd "$dir"
      umask 077
      openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zolt test CA" \
        -keyout ca.key -out ca.pem \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
        >/dev/null 2>&1
      openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key \
        -out server.csr >/dev/null 2>&1
      printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost,IP:192.0.2.10,IP:192.0.2.20" \
        "basicConstraints=CA:FALSE" "extendedKeyUsage=serverAuth" > server.ext
      openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile server.ext -out server.pem >/dev/null 2>&1
      chmod 644 ca.pem server.pem
    )
  fi
  if ! grep -q '^ZOLT_TESTCA_CERT=' "$ZOLT_SERVICES_DIR/env" 2>/dev/null; then
    cat >> "$ZOLT_SERVICES_DIR/env" <<VARS
ZOLT_TESTCA_CERT=$dir/ca.pem
ZOLT_TESTCA_SERVER_CERT=$dir/server.pem
ZOLT_TESTCA_SERVER_KEY=$dir/server.key
VARS
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
