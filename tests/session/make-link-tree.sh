#!/bin/sh
# The folder tree with symbolic links that the transfer tests send under Wine, where Windows
# code cannot make a link (see LinkTreeFolder in tests/support/TestSupport.h).
set -eu
: "${TORVIX_RUN_DIR:?TORVIX_RUN_DIR is not set: run the tests inside the test harness}"
root="$TORVIX_RUN_DIR/link-tree"
rm -rf "$root"
mkdir -p "$root/tree/real"
printf inner > "$root/tree/real/inner.txt"
ln -s real "$root/tree/folder-link"
ln -s . "$root/tree/loop"
