# Sourced by the server scripts here (not a server itself: scripts/services runs only *.sh).
#   stop_process DIR          ends the process whose id DIR/pid holds, and forgets it
#   wait_started DIR NAME CMD waits up to 10 s until CMD succeeds; ends the calling script,
#                             with DIR/server.log, when the process of DIR/pid died or CMD
#                             never succeeded
stop_process() {
  if [[ -f "$1/pid" ]]; then
    kill "$(cat "$1/pid")" 2>/dev/null || true
    rm -f "$1/pid"
  fi
}

wait_started() {
  local dir="$1" name="$2"
  shift 2
  for _ in $(seq 100); do
    "$@" 2>/dev/null && return 0
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      echo "$name: the server did not start:" >&2
      cat "$dir/server.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "$name: the server did not get ready" >&2
  exit 1
}
