#!/usr/bin/env bash
# A DNS server on loopback for the MX look-up's tests: dnsmasq on 127.0.0.1 and a free port,
# answering only for zolt.test from the records below (no upstream servers, no hosts file).
# Its addresses are all loopback ones, so that nothing a test resolves leads off the machine.
#   dns.sh start|stop     (ZOLT_SERVICES_DIR must be set; see scripts/services)
#
#   two.zolt.test     MX 20 first.zolt.test, MX 10 second.zolt.test (second has A and AAAA)
#   aonly.zolt.test   an A record and no MX
#   local.zolt.test   MX 10 lo.zolt.test, whose address is 127.0.0.1
#   nosuch.zolt.test  does not exist
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$ZOLT_SERVICES_DIR/dns"
dnsmasq=/usr/sbin/dnsmasq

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
  local port
  port="$(free_port 25353 25453)"
  setsid "$dnsmasq" --keep-in-foreground --pid-file --conf-file=/dev/null --no-resolv --no-hosts \
    --listen-address=127.0.0.1 --bind-interfaces --port="$port" --local=/zolt.test/ \
    --mx-host=two.zolt.test,first.zolt.test,20 --mx-host=two.zolt.test,second.zolt.test,10 \
    --host-record=second.zolt.test,127.0.0.20,::20 \
    --host-record=aonly.zolt.test,127.0.0.30 \
    --mx-host=local.zolt.test,lo.zolt.test,10 --host-record=lo.zolt.test,127.0.0.1 \
    --log-facility="$dir/dnsmasq.log" > "$dir/server.log" 2>&1 < /dev/null &
  echo $! > "$dir/pid"
  wait_started "$dir" dns bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"
  {
    echo "ZOLT_DNS_SERVER=127.0.0.1:$port"
    echo "ZOLT_DNS_DNSMASQ=$dnsmasq"
  } >> "$ZOLT_SERVICES_DIR/env"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
