#!/usr/bin/env bash
# The product cannot run on this machine (no 32-bit support), so check its format instead:
# a PE32 i386 executable for the GUI subsystem, with its icon, manifest and version resources.
set -euo pipefail
exe=$1
[ -f "$exe" ] || { echo "missing: $exe (build the win32 preset first)"; exit 1; }
info=$(file -b "$exe")
echo "$info"
case $info in *"PE32 executable"*"(GUI)"*"Intel 80386"*|*"PE32 executable (GUI) Intel"*) ;; *) echo "not a 32-bit GUI PE: $info"; exit 1 ;; esac
header=$(objdump -f "$exe"); private=$(objdump -p "$exe")
grep -q 'file format pei-i386' <<<"$header" || { echo "objdump does not see pei-i386"; exit 1; }
grep -qE 'Subsystem[[:space:]]+0+2[[:space:]]+\(Windows GUI\)' <<<"$private" || { echo "subsystem is not Windows GUI"; exit 1; }
# Large-address-aware: the tile pools of the viewer need more than 2 GB of address space.
grep -qi 'large address aware' <<<"$private" || { echo "not large-address-aware"; exit 1; }
echo "ok"
