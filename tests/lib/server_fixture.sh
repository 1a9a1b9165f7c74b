# Starting and stopping a test server around a group of tests (a CTest fixture), shared by the
# fixture scripts: each keeps its server's process id and output in a state folder of its own.
# Source this file; fixture_name names the calling script in messages.

# fixture_stop STATE [FILE ...]: stops the server by its process id (TERM, then KILL after five
# seconds) and removes its process id file and the named files from STATE.
fixture_stop() {
  local state=$1 pid i
  shift
  if [[ -f $state/pid ]]; then
    pid=$(<"$state/pid")
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 50; ++i)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$state/pid"
  local f
  for f in "$@"; do rm -f "$state/$f"; done
}

# fixture_launch STATE PATTERN COMMAND [ARG ...]: starts COMMAND in a session of its own with its
# output in STATE/output (emptied first, so that only this run's output is read) and waits up to
# thirty seconds until a line of it matches the grep PATTERN. On failure prints the output, stops
# the server and exits with status 1. A server whose clean-up never ran still ends, after 30 min.
fixture_launch() {
  local state=$1 pattern=$2 i
  shift 2
  : >"$state/output"
  setsid timeout 1800 "$@" </dev/null >>"$state/output" 2>&1 &
  echo $! >"$state/pid"
  for ((i = 0; i < 300; ++i)); do
    grep -q "$pattern" "$state/output" && return 0
    kill -0 "$(<"$state/pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "$fixture_name: the server did not start; its output:" >&2
  cat "$state/output" >&2
  fixture_stop "$state"
  exit 1
}
