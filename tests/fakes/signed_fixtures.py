#!/usr/bin/env python3
"""Signed executables for the update tests, made at test time with openssl and osslsigncode
(nothing that expires is kept in the repository).

Usage: signed_fixtures.py DIR SOURCE      (or import it and call ensure(DIR, SOURCE))
Makes, once per DIR (concurrent callers wait on DIR/.lock; DIR/.done appears when everything
is there), from the Windows executable SOURCE:
  a.pem, a.key        code-signing certificate A, "CN=Marlowick Software" (self-signed, RSA)
  b.pem, b.key        certificate B, "CN=Someone Else"
  twin.pem, twin.key  A's twin: the same subject as A, another key
  a.exe               SOURCE signed by A (description "Torvix")
  a-new.exe           SOURCE signed by A once more (description "Torvix 3.2"): other bytes
  b.exe, twin.exe     SOURCE signed by B and by the twin
  unsigned.exe        SOURCE as it is
  changed.exe         a-new.exe with one byte of its code changed after signing
  empty.exe           no bytes at all
"""
import fcntl
import os
import shutil
import subprocess
import sys


def _run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _certificate(directory, name, subject):
    key = os.path.join(directory, name + ".key")
    cert = os.path.join(directory, name + ".pem")
    _run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
         "-subj", "/CN=" + subject, "-addext", "basicConstraints=critical,CA:FALSE",
         "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning")
    return cert, key


def _sign(directory, source, name, certificate, description):
    cert, key = certificate
    target = os.path.join(directory, name)
    _run("osslsigncode", "sign", "-certs", cert, "-key", key, "-n", description, "-h", "sha256",
         "-in", source, "-out", target)
    return target


def ensure(directory, source):
    os.makedirs(directory, exist_ok=True)
    done = os.path.join(directory, ".done")
    with open(os.path.join(directory, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(done):
            return directory
        a = _certificate(directory, "a", "Marlowick Software")
        b = _certificate(directory, "b", "Someone Else")
        twin = _certificate(directory, "twin", "Marlowick Software")
        _sign(directory, source, "a.exe", a, "Torvix")
        fresh = _sign(directory, source, "a-new.exe", a, "Torvix 3.2")
        _sign(directory, source, "b.exe", b, "Torvix")
        _sign(directory, source, "twin.exe", twin, "Torvix")
        shutil.copyfile(source, os.path.join(directory, "unsigned.exe"))
        changed = os.path.join(directory, "changed.exe")
        shutil.copyfile(fresh, changed)
        with open(changed, "r+b") as f:
            f.seek(0x1000)  # inside the first section, which the signature's digest covers
            byte = f.read(1)
            f.seek(0x1000)
            f.write(bytes([byte[0] ^ 0x01]))
        open(os.path.join(directory, "empty.exe"), "wb").close()
        open(done, "w").close()
    return directory


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: signed_fixtures.py DIR SOURCE")
    print(ensure(sys.argv[1], sys.argv[2]))
