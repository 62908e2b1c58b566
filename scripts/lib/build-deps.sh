#!/usr/bin/env bash
# Cross-builds the libraries that Debian does not ship for MinGW, for both
# Windows targets, into $TORVIX_DEPS/<target>/<name>-<version>. A finished
# library leaves a stamp file, so a second run only checks stamps.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/scripts/lib/env.sh"
. "$here/scripts/lib/report.sh"
report_init deps

src="$TORVIX_DEPS/src"
logs="$TORVIX_DEPS/logs"
mkdir -p "$src" "$logs"

# Downloads the orig tarball of a Debian source package once and prints its path.
fetch_source() {
  local pkg=$1 tarball out="$logs/source-$1.log"
  tarball=$(ls "$src/${pkg}_"*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n1 || true)
  if [ -z "$tarball" ]; then
    log "downloading the source of $pkg"
    # The debian.tar may be missing on a mirror while the orig tarball arrives; only the latter is needed.
    # A security update's files may be missing from its pool: fall back to the release's version.
    (cd "$src" && apt-get source --download-only "$pkg") >"$out" 2>&1 ||
      (cd "$src" && apt-get source --download-only "$pkg/bookworm") >>"$out" 2>&1 || true
    tarball=$(ls "$src/${pkg}_"*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n1 || true)
    if [ -z "$tarball" ]; then
      tail -n 5 "$out" | sed 's/^/[deps]   /' >&2
      die "no source tarball for $pkg: apt-get source failed (log: $out; needs deb-src entries and the network)"
    fi
  fi
  echo "$tarball"
}

version_of() { basename "$1" | sed -E 's/^[^_]+_([^.]+(\.[0-9a-z]+)*)\.orig\.tar\..*/\1/'; }

unpack() {
  local tarball=$1 dest=$2
  rm -rf "$dest"; mkdir -p "$dest"
  tar -xf "$tarball" -C "$dest" --strip-components=1
}

make_openssl() {
  local target=$1 work=$2 prefix=$3 cfg
  case $target in i686) cfg=mingw ;; x86_64) cfg=mingw64 ;; esac
  cd "$work"
  ./Configure "$cfg" --cross-compile-prefix="$target-w64-mingw32-" \
    no-shared no-tests --prefix="$prefix" --libdir=lib
  make -j"$TORVIX_JOBS" build_libs
  make install_dev
}

make_libvpx() {
  local target=$1 work=$2 prefix=$3 vtarget
  case $target in i686) vtarget=x86-win32-gcc ;; x86_64) vtarget=x86_64-win64-gcc ;; esac
  cd "$work"
  CROSS="$target-w64-mingw32-" ./configure --target="$vtarget" --prefix="$prefix" \
    --disable-examples --disable-tools --disable-docs --disable-unit-tests \
    --disable-vp9 --disable-vp8-encoder --enable-static --disable-shared
  make -j"$TORVIX_JOBS"
  make install
}

make_zlib() {
  local target=$1 work=$2 prefix=$3 cc ar f
  cc="$target-w64-mingw32-gcc"; ar="$target-w64-mingw32-ar"
  mkdir -p "$prefix/include/minizip" "$prefix/lib"
  cd "$work"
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
  cp zlib.h zconf.h "$prefix/include/"
}

make_qrcodegen() {
  local target=$1 work=$2 prefix=$3
  mkdir -p "$prefix/include" "$prefix/lib"
  cd "$work/cpp"
  "$target-w64-mingw32-g++-posix" -O2 -std=c++17 -c qrcodegen.cpp -o qrcodegen.o
  "$target-w64-mingw32-ar" rcs "$prefix/lib/libqrcodegen.a" qrcodegen.o
  cp qrcodegen.hpp "$prefix/include/"
}

# build NAME SOURCE-PACKAGE TARGET: fetches, unpacks and builds one library unless its stamp exists.
build() {
  local name=$1 pkg=$2 target=$3 tarball ver prefix work
  tarball=$(fetch_source "$pkg"); ver=$(version_of "$tarball")
  prefix="$TORVIX_DEPS/$target/$name-$ver"
  [ -f "$prefix/.done" ] && return
  work="$TORVIX_DEPS/build/$target-$name"
  unpack "$tarball" "$work"
  rm -rf "$prefix"
  step "building $name $ver for $target" "$logs/build-$target-$name.log" "make_$name" "$target" "$work" "$prefix"
  touch "$prefix/.done"; rm -rf "$work"
}

for target in x86_64 i686; do
  build zlib zlib "$target"
  build qrcodegen qr-code-generator "$target"
  build libvpx libvpx "$target"
  build openssl openssl "$target"
done

# Debian's header-only libraries, copied away from /usr/include so that the MinGW builds can
# see them without seeing the host's C library headers. Every build uses this copy.
#
# RapidJSON's stack computes `stackTop_ + n` on its null top before its first block exists
# (undefined behaviour that UBSan reports on the first parse); the copy compares the free
# room instead, which means the same for every non-null stack.
hi="$TORVIX_DEPS/host-include"
hi_version="rapidjson-stack-room-1"
if [ "$(cat "$hi/.done" 2>/dev/null)" != "$hi_version" ] || [ /usr/include/xxhash.h -nt "$hi/.done" ] ||
   [ /usr/include/rapidjson/internal/stack.h -nt "$hi/.done" ]; then
  if [ ! -d /usr/include/rapidjson ] || [ ! -f /usr/include/xxhash.h ]; then
    die "rapidjson-dev or libxxhash-dev is missing: run scripts/setup again"
  fi
  rm -rf "$hi"; mkdir -p "$hi"
  cp -r /usr/include/rapidjson "$hi/"
  cp /usr/include/xxhash.h "$hi/"
  stack="$hi/rapidjson/internal/stack.h"
  sed -i 's/if (RAPIDJSON_UNLIKELY(stackTop_ + sizeof(T) \* count > stackEnd_))/if (RAPIDJSON_UNLIKELY(sizeof(T) * count > static_cast<size_t>(stackEnd_ - stackTop_)))/' "$stack"
  grep -q 'sizeof(T) \* count > static_cast<size_t>(stackEnd_ - stackTop_)' "$stack" ||
    die "RapidJSON's stack.h has changed ($stack): its null-pointer fix no longer applies; adapt scripts/lib/build-deps.sh"
  echo "$hi_version" >"$hi/.done"
fi
