#!/usr/bin/env bash
# scripts/setup as a fresh machine sees it: dpkg knows none of the packages (dpkg-query prints
# nothing and exits 1) and apt-get only records what it is asked. Setup must get through and
# ask for the packages; when apt-get fails, setup must say so in a line of its own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT

cat >"$shim/dpkg-query" <<'SH'
#!/bin/sh
for a in "$@"; do case $a in -*) ;; *) echo "dpkg-query: no packages found matching $a" >&2;; esac; done
exit 1
SH
cat >"$shim/apt-get" <<SH
#!/bin/sh
echo "apt-get \$*" >>"$shim/apt.log"
if [ "\$1" = install ] && [ -f "$shim/apt-fails" ]; then
  echo "E: Unable to locate package wine64"
  exit 100
fi
exit 0
SH
# Only apt-get may run as root here: the test must never change the machine.
cat >"$shim/sudo" <<SH
#!/bin/sh
[ "\$1" = env ] && shift && while [ "\${1#*=}" != "\$1" ]; do export "\$1"; shift; done
case \$1 in apt-get) exec "\$@" ;; esac
echo "sudo \$*: refused by the test" >&2
exit 1
SH
chmod +x "$shim"/*

fail() { echo "FAIL: $*"; exit 1; }

# 1. Packages unknown to dpkg are installed, and setup goes on to the end.
: >"$shim/apt.log"
rc=0; PATH="$shim:$PATH" "$root/scripts/setup" >"$shim/out" 2>&1 || rc=$?
cat "$shim/out"
[ "$rc" -eq 0 ] || fail "setup exited with $rc on a fresh machine"
install=$(grep '^apt-get install' "$shim/apt.log" || true)
[ -n "$install" ] || fail "setup never asked apt-get to install anything"
for p in wine wine64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix xvfb cmake; do
  grep -qw -- "$p" <<<"$install" || fail "apt-get install does not name $p: $install"
done
grep -q '^apt-get update' "$shim/apt.log" || fail "no apt-get update before the install"
grep -q '\[setup\] ready' "$shim/out" || fail "setup did not reach its end"

# 2. A failing apt-get install ends setup with a line that names it.
touch "$shim/apt-fails"
rc=0; PATH="$shim:$PATH" "$root/scripts/setup" >"$shim/out" 2>&1 || rc=$?
cat "$shim/out"
[ "$rc" -ne 0 ] || fail "setup exited 0 although apt-get install failed"
grep -q '^\[setup\] apt-get install failed: E: Unable to locate package wine64' "$shim/out" ||
  fail "setup's failure does not say what failed"
echo ok
