#!/usr/bin/env python3
"""Opens a zip archive with Python's zipfile and writes what it holds as JSON, for tests that
check archives the program made.

Usage: zip_listing.py ARCHIVE OUT
OUT gets (written to a temporary name, then renamed, so a reader never sees half of it):
  {"ok": true, "testzip": null or the first bad entry's name,
   "entries": [{"name", "compress_type", "date_time": [y, m, d, H, M, S], "file_size",
                "external_attr", "data_b64"}, ...]}
or {"ok": false, "error": "..."} when the file is no zip archive.
"""
import base64
import json
import os
import sys
import zipfile


def listing(path):
    try:
        with zipfile.ZipFile(path) as archive:
            entries = []
            for info in archive.infolist():
                entries.append({"name": info.filename, "compress_type": info.compress_type,
                                "date_time": list(info.date_time), "file_size": info.file_size,
                                "external_attr": info.external_attr,
                                "data_b64": base64.b64encode(archive.read(info)).decode("ascii")})
            return {"ok": True, "testzip": archive.testzip(), "entries": entries}
    except (zipfile.BadZipFile, OSError, ValueError) as error:
        return {"ok": False, "error": str(error)}


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: zip_listing.py ARCHIVE OUT")
    temporary = sys.argv[2] + ".tmp"
    with open(temporary, "w") as f:
        json.dump(listing(sys.argv[1]), f)
    os.replace(temporary, sys.argv[2])


if __name__ == "__main__":
    main()
