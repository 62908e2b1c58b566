# Two simulated machines on this computer (sourced): each is a Wine prefix of its own with an X
# display of its own, running the real Torvix.exe as a user starts it (no arguments: the local
# background process, the main window and the tray), both registered with the fake control
# server on the product's port 8020 and joined through the fake relay, all on 127.0.0.1.
# The two-machine demo (scripts/run), the session benchmark (scripts/bench-session) and the
# two-machine test (tests/apps/serial, through bash from inside Wine) all drive them with it.
#
# Needs TORVIX_RUN_DIR, TORVIX_WINE_PREFIX_TOOL and TORVIX_DISPLAY_TOOL (the harness sets them)
# and the win64 build (TM_BUILD, default build/win64 of this checkout). Machines are named by
# one word ("A", "B"); what a machine shows is read with tests/fakes/win/UiProbe inside its
# prefix, and clicks and keys are xdotool's on its display, as a person there would give them.
#
#   tm_pki                        the run's test certificates (the tests' TestPki makes the same)
#   tm_fakes [SECONDS]            the fake relay and the fake control server (port 8020), for
#                                 at most SECONDS (default 1800); fails on "port 8020 in use"
#   tm_stop_fakes
#   tm_machine NAME WxH [TITLE]   display (a Xephyr window TITLE, else Xvfb), prefix, the test
#                                 CA trusted, settings.conf naming 127.0.0.1, then Torvix.exe
#   tm_start NAME [ARGS...]       Torvix.exe (with ARGS) on the machine, in the background
#   tm_launch NAME PROGRAM [ARGS...]   any Windows program there, in the background (notepad)
#   tm_wine NAME ARGS...          wine ARGS in the machine's prefix, on its display
#   tm_probe NAME ARGS...         UiProbe ARGS there
#   tm_xdo NAME ARGS...           xdotool ARGS on its display
#   tm_click NAME X Y             a left click at the screen point
#   tm_click_control NAME WINDOW CONTROL [SECONDS]   waits until it can be clicked, clicks it
#   tm_shot NAME FILE             the machine's screen (FILE.png or FILE.ppm)
#   tm_wait_ready NAME [SECONDS]  the main window reads "Bereit"
#   tm_address NAME               the machine's own address, from its main window
#   tm_connect FROM TO            types TO's address into FROM's partner field, Enter
#   tm_accept NAME / tm_decline NAME   answers the request B's display shows
#   tm_exit NAME                  Torvix.exe --exit, its processes gone, its wineserver ended
#   tm_down                       every machine ended (and its display), then the fakes
# Each function returns non-zero and says why on stderr when it cannot do what it says.

TM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
: "${TM_BUILD:=$TM_ROOT/build/win64}"
: "${TORVIX_RUN_DIR:?TORVIX_RUN_DIR is not set: run inside the test harness (scripts/lib/harness)}"
TM_DIR="$TORVIX_RUN_DIR/two-machines"
TM_PKI="$TORVIX_RUN_DIR/test-pki"
mkdir -p "$TM_DIR"
export WINEDEBUG=-all
# Wine turns its arguments into UTF-16 by the locale's character set; the texts are UTF-8.
case $(locale charmap 2>/dev/null) in UTF-8) ;; *) export LC_ALL=C.UTF-8 ;; esac
case ":$PATH:" in *:/usr/lib/wine:*) ;; *) export PATH="$PATH:/usr/lib/wine" ;; esac

# The main window's controls, the display's buttons and the session bar's (apps/win).
TM_MAIN="has=102"
TM_STATUS=110
TM_OWN_ADDRESS=111
TM_PARTNER_ADDRESS=113
TM_DISPLAY_WINDOW="title=Torvix - Sitzungen"
TM_DECLINE=106
TM_ACCEPT=107
TM_BAR="has=146"

tm_say() { printf '[two-machines] %s\n' "$*" >&2; }
tm_fail() { tm_say "$*"; return 1; }

# A host path as Wine programs see it.
tm_winpath() { printf 'Z:%s\n' "${1//\//\\}"; }

tm_pki() {
  python3 "$TM_ROOT/tests/fakes/test_pki.py" "$TM_PKI" >/dev/null ||
    tm_fail "the test certificates could not be made in $TM_PKI (is openssl installed? run scripts/setup)"
}

# tm_await_file FILE SECONDS: whether FILE is there and not empty within SECONDS.
tm_await_file() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

tm_fakes() {
  local lifetime=${1:-1800}
  [ -f "$TM_PKI/.done" ] || tm_pki || return 1
  # Bound as the fake binds it: a connection of an earlier test still in TIME_WAIT does not count.
  python3 -c 'import socket; s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", 8020))' 2>/dev/null ||
    tm_fail "port 8020 in use: the fake control server needs the product's control port (another test or demo holds it; wait and try again)" ||
    return 1
  rm -f "$TM_DIR"/relay.* "$TM_DIR"/control.*
  setsid python3 "$TM_ROOT/tests/fakes/FakeRelay.py" --cert "$TM_PKI/server.pem" --key "$TM_PKI/server.key" \
    --port-file "$TM_DIR/relay.port" --stop-file "$TM_DIR/relay.stop" --lifetime "$lifetime" \
    >"$TM_DIR/relay.log" 2>&1 </dev/null &
  echo $! > "$TM_DIR/relay.pid"
  tm_await_file "$TM_DIR/relay.port" 30 || tm_fail "the fake relay did not start (log: $TM_DIR/relay.log)" || return 1
  local relay control
  read -r relay control < "$TM_DIR/relay.port"
  setsid python3 "$TM_ROOT/tests/fakes/FakeControlServer.py" --cert "$TM_PKI/server.pem" --key "$TM_PKI/server.key" \
    --port 8020 --relay "127.0.0.1:$relay" --relay-control "127.0.0.1:$control" \
    --port-file "$TM_DIR/control.port" --stop-file "$TM_DIR/control.stop" --lifetime "$lifetime" \
    >"$TM_DIR/control.log" 2>&1 </dev/null &
  echo $! > "$TM_DIR/control.pid"
  tm_await_file "$TM_DIR/control.port" 30 ||
    tm_fail "the fake control server did not start (log: $TM_DIR/control.log)" || return 1
}

tm_stop_fakes() {
  local fake i pid
  for fake in control relay; do
    [ -f "$TM_DIR/$fake.pid" ] || continue
    pid=$(cat "$TM_DIR/$fake.pid")
    touch "$TM_DIR/$fake.stop"
    for ((i = 0; i < 200; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill "$pid" 2>/dev/null || true
    rm -f "$TM_DIR/$fake.pid" "$TM_DIR/$fake.stop"
  done
}

# The machine's prefix and display, as tm_machine noted them.
tm_env() {
  local name=$1
  [ -f "$TM_DIR/$name.env" ] || { tm_say "no machine $name (tm_machine first)"; return 1; }
  # shellcheck disable=SC1090
  . "$TM_DIR/$name.env"
}

tm_wine() {
  local name=$1; shift
  local TM_PREFIX TM_DISPLAY
  tm_env "$name" || return 1
  WINEPREFIX="$TM_PREFIX" DISPLAY="$TM_DISPLAY" wine "$@"
}

tm_probe() {
  local name=$1; shift
  tm_wine "$name" "$TM_BUILD/tests/UiProbe.exe" "$@"
}

tm_xdo() {
  local name=$1; shift
  local TM_PREFIX TM_DISPLAY
  tm_env "$name" || return 1
  DISPLAY="$TM_DISPLAY" xdotool "$@"
}

tm_shot() {
  local name=$1 file=$2
  local TM_PREFIX TM_DISPLAY
  tm_env "$name" || return 1
  xwd -root -silent -display "$TM_DISPLAY" | convert xwd:- "$file"
}

tm_machine() {
  local name=$1 size=$2 title=${3:-}
  local key
  key=$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')
  local display prefix
  if [ -n "$title" ]; then
    display=$("$TORVIX_DISPLAY_TOOL" "machine-$key" "$size" --window "$title") || return 1
  else
    display=$("$TORVIX_DISPLAY_TOOL" "machine-$key" "$size") || return 1
  fi
  # On the machine's display from the first program on: Wine makes a prefix's desktop, and
  # with it the screen every later program of the prefix sees, on the display it starts on.
  prefix=$(DISPLAY="$display" "$TORVIX_WINE_PREFIX_TOOL" "two-machines-$key") || return 1
  printf 'TM_PREFIX=%q\nTM_DISPLAY=%q\n' "$prefix" "$display" > "$TM_DIR/$name.env"
  [ -f "$TM_PKI/.done" ] || tm_pki || return 1
  tm_wine "$name" "$TM_BUILD/tests/AddRootCertificate.exe" "$(tm_winpath "$TM_PKI/ca.pem")" ||
    tm_fail "machine $name does not trust the test CA" || return 1
  # A prefix's first programs can find it still being set up on a busy machine: three tries.
  local try
  for try in 1 2 3; do
    tm_probe "$name" settings 127.0.0.1 && break
    [ "$try" = 3 ] && { tm_fail "machine $name: settings.conf could not be written"; return 1; }
    sleep 2
  done
  # A user's desktop is there before the user starts a program.
  tm_probe "$name" desktop 60 || tm_fail "machine $name: its desktop did not come up" || return 1
  tm_start "$name"
}

# In a session of its own, so that the caller's Ctrl+C reaches only the caller, and with its
# output in a file: a program of the machine must not hold the caller's output open.
tm_launch() {
  local name=$1; shift
  local TM_PREFIX TM_DISPLAY
  tm_env "$name" || return 1
  WINEPREFIX="$TM_PREFIX" DISPLAY="$TM_DISPLAY" setsid wine "$@" >>"$TM_DIR/$name-programs.out" 2>&1 </dev/null &
}

tm_start() {
  local name=$1; shift
  tm_launch "$name" "$TM_BUILD/bin/Torvix.exe" "$@"
}

tm_click() {
  tm_xdo "$1" mousemove --sync "$2" "$3" click 1
}

tm_click_control() {
  local name=$1 window=$2 control=$3 seconds=${4:-30}
  local rect
  rect=$(tm_probe "$name" wait-control "$window" "$control" "$seconds") ||
    tm_fail "machine $name: control $control of \"$window\" cannot be clicked" || return 1
  local l t r b
  read -r l t r b <<<"$rect"
  tm_click "$name" $(((l + r) / 2)) $(((t + b) / 2))
}

tm_wait_ready() {
  local name=$1 seconds=${2:-60} seen
  seen=$(tm_probe "$name" wait-text "$TM_MAIN" "$TM_STATUS" "Bereit" "$seconds") ||
    tm_fail "machine $name: the main window reads \"$seen\", not \"Bereit\"" || return 1
}

tm_address() {
  tm_probe "$1" text "$TM_MAIN" "$TM_OWN_ADDRESS"
}

tm_connect() {
  local from=$1 to=$2 address
  address=$(tm_address "$to") || tm_fail "machine $to shows no address" || return 1
  tm_click_control "$from" "$TM_MAIN" "$TM_PARTNER_ADDRESS" || return 1
  # What an earlier session left in the field goes first.
  tm_xdo "$from" key End key --repeat 24 BackSpace || return 1
  tm_xdo "$from" type --delay 40 "$address" || return 1
  tm_xdo "$from" key Return
}

tm_accept() { tm_click_control "$1" "$TM_DISPLAY_WINDOW" "$TM_ACCEPT" "${2:-30}"; }
tm_decline() { tm_click_control "$1" "$TM_DISPLAY_WINDOW" "$TM_DECLINE" "${2:-30}"; }

tm_exit() {
  local name=$1 i
  local TM_PREFIX TM_DISPLAY
  tm_env "$name" || return 1
  WINEPREFIX="$TM_PREFIX" DISPLAY="$TM_DISPLAY" timeout 60 wine "$TM_BUILD/bin/Torvix.exe" --exit \
    >>"$TM_DIR/$name-programs.out" 2>&1 </dev/null || true
  local left=""
  for ((i = 0; i < 60; i++)); do
    left=$(tm_probe "$name" procs 2>/dev/null) || left="?"
    [ -z "$left" ] && break
    sleep 0.5
  done
  [ -z "$left" ] || tm_say "machine $name: still running after --exit: $(printf '%s' "$left" | tr '\n' ',')"
  "$TORVIX_WINE_PREFIX_TOOL" "$TM_PREFIX" --stop
  [ -z "$left" ]
}

tm_down() {
  local env name key status=0
  for env in "$TM_DIR"/*.env; do
    [ -f "$env" ] || continue
    name=$(basename "$env" .env)
    tm_exit "$name" || status=1
    rm -f "$env"
    key=$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')
    "$TORVIX_DISPLAY_TOOL" "machine-$key" --stop
  done
  tm_stop_fakes
  return $status
}
