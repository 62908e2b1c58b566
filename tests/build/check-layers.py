#!/usr/bin/env python3
"""The libraries' layers as the code keeps them.

Checks, for every library folder:
  - each project include names a library of an allowed layer (core at the ground);
  - portable sources (outside win/) include no Windows header, and no win/ header;
  - the folder's torvix_library(... DEPS ...) names exactly the project libraries its sources
    include, no more and no less.
Prints every offending include or declaration and exits 1 when there is one.
Usage: check-layers.py [SOURCE_ROOT]
"""
import pathlib
import re
import sys

# Which project libraries each library may include (besides itself).
ALLOWED = {
    "core": set(),
    "platform": {"core"},
    "codec": {"core"},
    "session": {"codec", "core", "platform"},
    "net": {"session", "codec", "core"},
    "ui": {"core", "platform"},
    "apps": {"core", "platform", "codec", "session", "net", "ui", "maintenance"},
    "maintenance": {"core", "platform", "codec", "session", "net", "ui"},
}

WINDOWS_HEADERS = re.compile(
    r"^(windows|winsock2|ws2tcpip|mswsock|winternl|winioctl|winuser|wingdi|winbase|winnt|winerror|"
    r"shlobj|shellapi|shlwapi|shobjidl|knownfolders|objbase|objidl|combaseapi|oleauto|ole2|comdef|"
    r"wincodec|d2d1.*|dwrite.*|d3d11.*|dxgi.*|dwmapi|gdiplus|commctrl|uxtheme|richedit|"
    r"tlhelp32|psapi|dbghelp|wtsapi32|userenv|sddl|aclapi|accctrl|lmcons|winsvc|winhttp|wininet|"
    r"wincrypt|dpapi|wintrust|softpub|mscat|wbemidl|wbemcli|iphlpapi|versionhelpers|"
    r"processthreadsapi|synchapi|timeapi|mmsystem|io|direct|conio|process)\.h$",
    re.IGNORECASE)
# Windows-only sources outside a win/ folder: the executable's entry, built only for Windows.
WINDOWS_ONLY = {"apps/Torvix"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def library_deps(cmake_file):
    text = cmake_file.read_text()
    m = re.search(r"torvix_library\(\s*(\w+)(.*?)\)", text, re.S)
    if not m:
        return None
    args = m.group(2).split()
    deps, section = set(), None
    for a in args:
        if a in ("DEPS", "WIN_DEPS"):
            section = a
        elif section and a.startswith("torvix_"):
            deps.add(a[len("torvix_"):])
    return deps


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    for lib, allowed in ALLOWED.items():
        folder = root / lib
        if not folder.is_dir():
            continue
        used = set()
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".cpp") or not path.is_file():
                continue
            rel = path.relative_to(root)
            portable = "win" not in rel.parts[1:-1] and rel.parent.as_posix() not in WINDOWS_ONLY
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                where = f"{rel}:{number}: {line.strip()}"
                if kind == '"':
                    top = name.split("/", 1)[0]
                    if top not in ALLOWED:
                        continue
                    if top != lib:
                        used.add(top)
                        if top not in allowed:
                            problems.append(f"{where}: {lib}/ may not use {top}/")
                    if portable and "/win/" in name:
                        problems.append(f"{where}: a portable file includes a Windows-only header")
                elif portable and WINDOWS_HEADERS.match(pathlib.PurePosixPath(name).name):
                    problems.append(f"{where}: a portable file includes a Windows header")
        declared = library_deps(folder / "CMakeLists.txt")
        if declared is None:
            problems.append(f"{lib}/CMakeLists.txt: no torvix_library() declaration")
            continue
        for extra in sorted(declared - used):
            problems.append(f"{lib}/CMakeLists.txt: declares torvix_{extra}, which no source of {lib}/ includes")
        for missing in sorted(used - declared):
            problems.append(f"{lib}/CMakeLists.txt: does not declare torvix_{missing}, which {lib}/ includes")
    for p in problems:
        print(p)
    if problems:
        return 1
    print("layers ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
