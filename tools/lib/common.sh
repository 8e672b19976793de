# shellcheck shell=bash
# Sourced by the commands in tools/ and bench/: what they share, written once.
#
#   install_missing PACKAGE...      apt-get installs those not yet installed
#   configure_build DIR [OPTION...] CMake with Ninja into DIR, warnings as errors
#   start_in_namespace COMMAND...   COMMAND as the first process of a private network namespace
#   in_namespace PID COMMAND...     COMMAND in the network namespace of process PID
#   wait_for_port_113 PID [SECONDS] until port 113 in PID's namespace takes a connection
#   end_started                     ends what start_in_namespace started, newest first
#
# A command sources it after changing to the top of the source tree; sourcing it again
# (tools/lib/headless-tray.sh does) changes nothing.
[[ -n ${wrenfold_common_sourced:-} ]] && return 0
wrenfold_common_sourced=1

# Root's work goes through sudo for everyone else.
as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)

install_missing() {
  local package missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Warnings are errors in every build a developer's command makes (a user's plain
# cmake build leaves them warnings).
configure_build() {
  local directory=$1
  shift
  cmake -S . -B "$directory" -G Ninja -DWRENFOLD_WERROR=ON "$@" >/dev/null
}

# A network namespace of our own: as root a plain one; otherwise one inside a user
# namespace of our own, where we are root enough to bind port 113 and set its sysctls.
if [[ $(id -u) -eq 0 ]]; then
  namespace_command=(unshare --net)
  enter_namespace_command=(nsenter --net)
else
  namespace_command=(unshare --user --map-root-user --net)
  enter_namespace_command=(nsenter --user --net --preserve-credentials)
fi
started=()

# Starts the command as the first process of a new network namespace: a shell brings
# the namespace's loopback up, runs the lines of $namespace_setup (sysctls, say), then
# becomes the command, so started_pid is the command itself. Its output is appended
# to $started_output (default: thrown away).
start_in_namespace() {
  "${namespace_command[@]}" -- bash -c '
    ip link set lo up
    eval "$1"
    shift
    exec "$@"' namespace "${namespace_setup:-}" "$@" >>"${started_output:-/dev/null}" 2>&1 &
  started_pid=$!
  started+=("$started_pid")
}

in_namespace() {
  local pid=$1
  shift
  "${enter_namespace_command[@]}" --target "$pid" -- "$@"
}

# Polls every tenth of a second for a connection to port 113 (it sends nothing, so it
# leaves no log entry). Fails when the process ends first or nothing listens in time.
wait_for_port_113() {
  local pid=$1 seconds=${2:-5} tenth
  for ((tenth = 0; tenth < seconds * 10; tenth++)); do
    kill -0 "$pid" 2>/dev/null || { echo "process $pid ended before it listened on port 113" >&2; return 1; }
    in_namespace "$pid" bash -c 'exec 3<>/dev/tcp/127.0.0.1/113' 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port 113 after $seconds seconds" >&2
  return 1
}

# Ends one process: a request first, then, two seconds on, for good.
end_process() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in {1..20}; do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

end_started() {
  local index
  for ((index = ${#started[@]} - 1; index >= 0; index--)); do end_process "${started[index]}"; done
  started=()
}
