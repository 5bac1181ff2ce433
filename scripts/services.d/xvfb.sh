#!/usr/bin/env bash
# A virtual X server for the window tests. Xvfb picks a free display number itself and
# reports it once it accepts clients (-displayfd), so concurrent test runs never race for one.
# Only the window tests use it (ZOLT_XVFB_DISPLAY); DISPLAY stays unset for every other test.
#   xvfb.sh start|stop     (ZOLT_SERVICES_DIR must be set; see scripts/services)
set -euo pipefail
dir="$ZOLT_SERVICES_DIR/xvfb"

stop() {
  if [[ -f "$dir/pid" ]]; then
    kill "$(cat "$dir/pid")" 2>/dev/null || true
    rm -f "$dir/pid"
  fi
}

start() {
  stop
  mkdir -p "$dir"
  : > "$dir/display"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3> "$dir/display" \
    > "$dir/xvfb.log" 2>&1 < /dev/null &
  echo $! > "$dir/pid"
  for _ in $(seq 100); do
    [[ -s "$dir/display" ]] && break
    sleep 0.1
  done
  [[ -s "$dir/display" ]] || { echo "xvfb: no display reported" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
  echo "ZOLT_XVFB_DISPLAY=:$(tr -d '\n' < "$dir/display")" >> "$ZOLT_SERVICES_DIR/env"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
