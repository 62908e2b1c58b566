# The test run's environment (sourced). harness_up prepares it, harness_down removes it.
#
# What a test run (and every test it starts) gets:
#   TORVIX_RUN_DIR   a fresh scratch folder of this run
#   WINEPREFIX       the run's first prefix ("A"), with a wineserver kept alive; the Windows
#                    test executables run there through scripts/lib/wine-run
#   DISPLAY          an Xvfb display (1280x800x24) for tests that open windows; with
#                    TORVIX_USE_DISPLAY set, the caller's own display is used instead
#   TORVIX_WINE_PREFIX_TOOL
#                    scripts/lib/wine-prefix: `"$TORVIX_WINE_PREFIX_TOOL" B` prints the path of
#                    a further ready prefix (another simulated machine), made on first use
#   TORVIX_DISPLAY_TOOL
#                    scripts/lib/x-display: `"$TORVIX_DISPLAY_TOOL" B 1280x800` prints a further
#                    X display (":N", another simulated machine's screen), started on first use
# Fonts, undecorated windows and no crash dialog are set in every prefix, and 96 dpi unless
#   TORVIX_DPI       (set by the caller) gives the run's prefixes another dpi, before their
#                    wineserver starts: `TORVIX_DPI=144 scripts/lib/harness ctest ...`
_harness_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$_harness_root/scripts/lib/env.sh"
_harness_xvfb=""

harness_up() {
  TORVIX_RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/torvix-run.XXXXXX")
  export TORVIX_RUN_DIR
  export TORVIX_WINE_PREFIX_TOOL="$_harness_root/scripts/lib/wine-prefix"
  export TORVIX_DISPLAY_TOOL="$_harness_root/scripts/lib/x-display"
  export WINEDEBUG=-all
  if [ -z "${TORVIX_USE_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
    local fdfile="$TORVIX_RUN_DIR/display"
    Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$fdfile" 2>"$TORVIX_RUN_DIR/xvfb.log" &
    _harness_xvfb=$!
    local _
    for _ in $(seq 200); do [ -s "$fdfile" ] && break; sleep 0.05; done
    if [ ! -s "$fdfile" ]; then
      tail -n 5 "$TORVIX_RUN_DIR/xvfb.log" | sed 's/^/[harness]   /' >&2
      printf '[harness] Xvfb did not start within 10 s (is the xvfb package installed? run scripts/setup)\n' >&2
      return 1
    fi
    DISPLAY=":$(head -n1 "$fdfile")"
    export DISPLAY
  fi
  WINEPREFIX=$("$_harness_root/scripts/lib/wine-prefix" A) || {
    printf '[harness] the Wine prefix of this run could not be made (see the lines above)\n' >&2
    return 1
  }
  export WINEPREFIX
}

harness_down() {
  if [ -n "${TORVIX_RUN_DIR:-}" ] && [ -f "$TORVIX_RUN_DIR/prefixes" ]; then
    local p
    while read -r p; do WINEPREFIX="$p" wineserver -k >/dev/null 2>&1 || true; done < "$TORVIX_RUN_DIR/prefixes"
  fi
  # The machines' displays, after the programs that drew on them.
  if [ -n "${TORVIX_RUN_DIR:-}" ] && [ -f "$TORVIX_RUN_DIR/displays" ]; then
    local name pid display
    while read -r name pid display; do kill "$pid" 2>/dev/null || true; done < "$TORVIX_RUN_DIR/displays"
  fi
  if [ -n "$_harness_xvfb" ]; then kill "$_harness_xvfb" 2>/dev/null || true; _harness_xvfb=""; fi
  if [ -n "${TORVIX_RUN_DIR:-}" ] && [ -z "${TORVIX_KEEP_RUN:-}" ]; then rm -rf "$TORVIX_RUN_DIR"; fi
}
