#!/usr/bin/env python3
"""Writes Notices.txt beside this script: the licence notices of the libraries in Torvix.exe,
taken from the libraries' own distributions, for the "Info" page of the personal settings.

Sources: the source tarballs that scripts/setup fetches into $TORVIX_DEPS/src (libvpx, OpenSSL,
zlib with minizip, qrcodegen), the licence blocks at the top of the Debian headers of RapidJSON
and xxHash, and the winpthreads notice from Debian's copyright file of mingw-w64 (the thread
library that the static link puts into the program). Run after scripts/setup:

    resources/make-notices.py [DEPS-FOLDER]

The text is UTF-8 with CR LF line ends: a multi-line edit field of Windows breaks lines only
at CR LF."""
import glob
import os
import re
import sys
import tarfile
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
DEPS = sys.argv[1] if len(sys.argv) > 1 else os.environ.get(
    "TORVIX_DEPS", os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "torvix-deps"))


def newest_tarball(package):
    found = sorted(glob.glob(os.path.join(DEPS, "src", package + "_*.orig.tar.*")))
    found = [f for f in found if not f.endswith(".asc")]
    if not found:
        sys.exit("make-notices: no source of %s in %s/src (run scripts/setup)" % (package, DEPS))
    return found[-1]


def member(package, path):
    """The text of `path` (below the tarball's top folder) in the package's source tarball."""
    with tarfile.open(newest_tarball(package)) as tar:
        for info in tar.getmembers():
            parts = info.name.split("/", 1)
            if len(parts) == 2 and parts[1] == path:
                return tar.extractfile(info).read().decode("utf-8")
    sys.exit("make-notices: %s has no %s" % (package, path))


def comment_block(text, opener, closer=None, prefix=""):
    """The first comment block of a source file, its comment markers taken off and its lines
    dedented together."""
    lines = []
    for line in text.splitlines():
        if closer is None:
            if not line.startswith(opener):
                break
            lines.append(line[len(opener):])
            continue
        if not lines and line.lstrip().startswith(opener):
            line = line.lstrip()[len(opener):]
        done = line.rstrip().endswith(closer)
        if done:
            line = line.rstrip()[:-len(closer)]
        if prefix and line.lstrip().startswith(prefix):
            line = line.lstrip()[len(prefix):]
        lines.append(line.rstrip())
        if done:
            break
    return textwrap.dedent("\n".join(lines)).strip("\n")


def winpthreads_notice():
    with open("/usr/share/doc/mingw-w64-common/copyright", encoding="utf-8") as f:
        text = f.read()
    copyright_line = re.search(r"Files: mingw-w64-libraries/winpthreads/\*\nCopyright: (.*)\n", text).group(1)
    expat = re.search(r"\nLicense: expat\n((?: .*\n)+)", text).group(1)
    body = "\n".join("" if line == " ." else line[1:] for line in expat.rstrip("\n").split("\n"))
    return "Copyright (c) %s\n\n%s" % (copyright_line, body)


def header(path):
    for folder in (os.path.join(DEPS, "host-include"), "/usr/include"):
        full = os.path.join(folder, path)
        if os.path.exists(full):
            with open(full, encoding="utf-8") as f:
                return f.read()
    sys.exit("make-notices: %s is missing (run scripts/setup)" % path)


def main():
    zip_header = member("zlib", "contrib/minizip/zip.h")
    # The block ends with the file's change log, which is no part of the notice.
    minizip = re.split(r"\n\s*-+\s*\n\s*Changes\b", comment_block(zip_header, "/*", "*/"))[0]
    notices = [
        ("libvpx (WebM Project)", member("libvpx", "LICENSE").strip("\n") + "\n\n" + member("libvpx", "PATENTS").strip("\n")),
        ("OpenSSL", member("openssl", "LICENSE.txt").strip("\n")),
        ("RapidJSON", comment_block(header("rapidjson/rapidjson.h"), "//")),
        ("xxHash", comment_block(header("xxhash.h"), "/*", "*/", "*")),
        ("zlib", member("zlib", "LICENSE").strip("\n")),
        ("minizip", minizip),
        ("QR Code generator library (qrcodegen)", comment_block(member("qr-code-generator", "cpp/qrcodegen.cpp"),
                                                                 "/*", "*/", "*")),
        ("winpthreads (mingw-w64)", winpthreads_notice()),
    ]
    parts = []
    for name, text in notices:
        parts.append("%s\n%s\n\n%s\n" % (name, "=" * len(name), text.rstrip()))
    text = "\n\n".join(parts)
    text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    with open(os.path.join(HERE, "Notices.txt"), "w", encoding="utf-8", newline="") as f:
        f.write(text)


if __name__ == "__main__":
    main()
