# Sourced by the server scripts here (not a server itself: scripts/services runs only *.sh).
#   free_port FIRST LAST   prints the first port of FIRST..LAST on which nothing listens on
#                          127.0.0.1; ends the calling script when there is none.
free_port() {
  local port
  for port in $(seq "$1" "$2"); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "$(basename "$0"): no free port" >&2
  exit 1
}
