#!/usr/bin/env bash
# Cross-builds the libraries that Debian does not ship for MinGW, for both
# Windows targets, into $TORVIX_DEPS/<target>/<name>-<version>. A finished
# library leaves a stamp file, so a second run only checks stamps.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/scripts/lib/env.sh"

log() { printf '[deps] %s\n' "$*" >&2; }
src="$TORVIX_DEPS/src"
mkdir -p "$src"

# Downloads the orig tarball of a Debian source package once and prints its path.
fetch_source() {
  local pkg=$1 tarball
  tarball=$(ls "$src/${pkg}_"*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n1 || true)
  if [ -z "$tarball" ]; then
    log "downloading source of $pkg"
    # The debian.tar may be missing on a mirror while the orig tarball arrives; only the latter is needed.
    # A security update's files may be missing from its pool: fall back to the release's version.
    (cd "$src" && apt-get source --download-only "$pkg" >/dev/null 2>&1) ||
      (cd "$src" && apt-get source --download-only "$pkg/bookworm" >/dev/null 2>&1) || true
    tarball=$(ls "$src/${pkg}_"*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n1 || true)
    [ -n "$tarball" ] || { log "no source tarball for $pkg"; exit 1; }
  fi
  echo "$tarball"
}

version_of() { basename "$1" | sed -E 's/^[^_]+_([^.]+(\.[0-9a-z]+)*)\.orig\.tar\..*/\1/'; }

unpack() {
  local tarball=$1 dest=$2
  rm -rf "$dest"; mkdir -p "$dest"
  tar -xf "$tarball" -C "$dest" --strip-components=1
}

build_openssl() {
  local target=$1 tarball ver prefix work cfg
  tarball=$(fetch_source openssl); ver=$(version_of "$tarball")
  prefix="$TORVIX_DEPS/$target/openssl-$ver"
  [ -f "$prefix/.done" ] && return
  log "building OpenSSL $ver for $target"
  work="$TORVIX_DEPS/build/$target-openssl"; unpack "$tarball" "$work"
  case $target in i686) cfg=mingw ;; x86_64) cfg=mingw64 ;; esac
  (cd "$work" && ./Configure "$cfg" --cross-compile-prefix="$target-w64-mingw32-" \
      no-shared no-tests --prefix="$prefix" --libdir=lib >/dev/null \
   && make -j"$TORVIX_JOBS" build_libs >/dev/null 2>&1 && make install_dev >/dev/null)
  touch "$prefix/.done"; rm -rf "$work"
}

build_libvpx() {
  local target=$1 tarball ver prefix work vtarget
  tarball=$(fetch_source libvpx); ver=$(version_of "$tarball")
  prefix="$TORVIX_DEPS/$target/libvpx-$ver"
  [ -f "$prefix/.done" ] && return
  log "building libvpx $ver for $target"
  work="$TORVIX_DEPS/build/$target-libvpx"; unpack "$tarball" "$work"
  case $target in i686) vtarget=x86-win32-gcc ;; x86_64) vtarget=x86_64-win64-gcc ;; esac
  (cd "$work" && CROSS="$target-w64-mingw32-" ./configure --target="$vtarget" --prefix="$prefix" \
      --disable-examples --disable-tools --disable-docs --disable-unit-tests \
      --disable-vp9 --disable-vp8-encoder --enable-static --disable-shared >/dev/null \
   && make -j"$TORVIX_JOBS" >/dev/null 2>&1 && make install >/dev/null 2>&1)
  touch "$prefix/.done"; rm -rf "$work"
}

build_zlib() {
  local target=$1 tarball ver prefix work cc ar
  tarball=$(fetch_source zlib); ver=$(version_of "$tarball")
  prefix="$TORVIX_DEPS/$target/zlib-$ver"
  [ -f "$prefix/.done" ] && return
  log "building zlib $ver with minizip for $target"
  work="$TORVIX_DEPS/build/$target-zlib"; unpack "$tarball" "$work"
  cc="$target-w64-mingw32-gcc"; ar="$target-w64-mingw32-ar"
  mkdir -p "$prefix/include/minizip" "$prefix/lib"
  (cd "$work"
   for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
     "$cc" -O2 -c "$f.c" -o "$f.o"
   done
   "$ar" rcs "$prefix/lib/libz.a" ./*.o
   rm -f ./*.o
   cd contrib/minizip
   for f in zip ioapi iowin32; do "$cc" -O2 -I../.. -c "$f.c" -o "$f.o"; done
   "$ar" rcs "$prefix/lib/libminizip.a" zip.o ioapi.o iowin32.o
   cp zip.h ioapi.h iowin32.h "$prefix/include/minizip/"
   cd ../..
   cp zlib.h zconf.h "$prefix/include/")
  touch "$prefix/.done"; rm -rf "$work"
}

build_qrcodegen() {
  local target=$1 tarball ver prefix work
  tarball=$(fetch_source qr-code-generator); ver=$(version_of "$tarball")
  prefix="$TORVIX_DEPS/$target/qrcodegen-$ver"
  [ -f "$prefix/.done" ] && return
  log "building qrcodegen $ver for $target"
  work="$TORVIX_DEPS/build/$target-qrcodegen"; unpack "$tarball" "$work"
  mkdir -p "$prefix/include" "$prefix/lib"
  (cd "$work/cpp" && "$target-w64-mingw32-g++-posix" -O2 -std=c++17 -c qrcodegen.cpp -o qrcodegen.o \
   && "$target-w64-mingw32-ar" rcs "$prefix/lib/libqrcodegen.a" qrcodegen.o \
   && cp qrcodegen.hpp "$prefix/include/")
  touch "$prefix/.done"; rm -rf "$work"
}

for target in x86_64 i686; do
  build_zlib "$target"
  build_qrcodegen "$target"
  build_libvpx "$target"
  build_openssl "$target"
done

# Debian's header-only libraries, copied away from /usr/include so that the
# MinGW builds can see them without seeing the host's C library headers.
hi="$TORVIX_DEPS/host-include"
if [ ! -f "$hi/.done" ] || [ /usr/include/xxhash.h -nt "$hi/.done" ]; then
  rm -rf "$hi"; mkdir -p "$hi"
  cp -r /usr/include/rapidjson "$hi/"
  cp /usr/include/xxhash.h "$hi/"
  touch "$hi/.done"
fi
