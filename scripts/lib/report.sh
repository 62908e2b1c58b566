# How the scripts report (sourced): "[name] ..." lines on stderr, and never a silent non-zero
# exit. report_init NAME sets the tag and a trap that names any command that fails unexpectedly.
_report_tag=script

log() { printf '[%s] %s\n' "$_report_tag" "$*" >&2; }

# die MESSAGE: one line that says what failed and how to fix it, then exit 1.
die() {
  trap - ERR
  printf '[%s] %s\n' "$_report_tag" "$*" >&2
  exit 1
}

_report_err() {
  local rc=$? cmd=$BASH_COMMAND line=${BASH_LINENO[0]} src=${BASH_SOURCE[1]:-?}
  trap - ERR
  printf '[%s] failed (exit %d) at %s:%s: %s\n' "$_report_tag" "$rc" "${src##*/}" "$line" "$cmd" >&2
  exit "$rc"
}

_report_children=()

# kill_tree PID: ends a process and everything it started (children first are found, then all end).
kill_tree() {
  local pid=$1 child
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do kill_tree "$child"; done
  kill -TERM "$pid" 2>/dev/null || true
}

# Ctrl+C or a stop: end what this script started, then exit 130 (143 for TERM).
_report_stop() {
  local rc=$1 pid
  trap - ERR INT TERM
  for pid in "${_report_children[@]}"; do kill_tree "$pid"; done
  log "stopped"
  exit "$rc"
}

report_init() {
  _report_tag=$1
  set -o errtrace
  trap _report_err ERR
  trap '_report_stop 130' INT
  trap '_report_stop 143' TERM
}

# step NAME LOGFILE CMD...: runs a long step with a start line and an end line with its time;
# on failure shows the last lines of the step's own log and ends the script.
step() {
  local name=$1 out=$2; shift 2
  local t0=$SECONDS pid
  log "$name ..."
  # In the background, not inside the if: errexit stays in force for the step's commands.
  "$@" >"$out" 2>&1 </dev/null &
  pid=$!
  _report_children+=("$pid")
  if ! wait "$pid"; then
    tail -n 20 "$out" | sed "s/^/[$_report_tag]   /" >&2
    die "$name failed (full log: $out)"
  fi
  log "$name done ($((SECONDS - t0)) s)"
}
