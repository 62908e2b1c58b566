#!/usr/bin/env python3
"""Test certificates, made at test time with the openssl command (nothing that expires is kept
in the repository).

Usage: test_pki.py DIR      (or import it and call ensure(DIR))
Makes, once per DIR (concurrent callers wait on DIR/.lock; later calls return at once; DIR/.done
appears when everything is there):
  ca.pem, ca.key           the test CA "Torvix Test CA" (put it into a Wine prefix's ROOT store
                           with the AddRootCertificate fake to make it trusted there)
  server.pem, server.key   a leaf for DNS "localhost" and IP 127.0.0.1, signed by the test CA
  server.pub.pem           that leaf's public key (PEM "PUBLIC KEY"), for the expected-key check
  wrong-name.pem, wrong-name.key
                           a leaf of the test CA for "elsewhere.test" only (the host-name case)
  other-ca.pem, other.pem, other.key
                           an unrelated CA and a leaf for the same names signed by it
                           (the "unknown CA" case)
All keys are EC P-256; the certificates are valid for two days from creation.
"""
import fcntl
import os
import subprocess
import sys


def _openssl(*args, stdin=None):
    subprocess.run(("openssl",) + args, check=True, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _ca(directory, name, subject):
    key = os.path.join(directory, name + ".key")
    cert = os.path.join(directory, name + ".pem")
    _openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key)
    _openssl("req", "-x509", "-new", "-key", key, "-out", cert, "-days", "2", "-subj", "/CN=" + subject,
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return cert, key


def _leaf(directory, name, ca_cert, ca_key, names="DNS:localhost,IP:127.0.0.1"):
    key = os.path.join(directory, name + ".key")
    cert = os.path.join(directory, name + ".pem")
    request = os.path.join(directory, name + ".csr")
    extensions = os.path.join(directory, name + ".ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    _openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key)
    _openssl("req", "-new", "-key", key, "-out", request, "-subj", "/CN=localhost")
    _openssl("x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
             "-days", "2", "-extfile", extensions)
    return cert, key


def ensure(directory):
    os.makedirs(directory, exist_ok=True)
    done = os.path.join(directory, ".done")
    with open(os.path.join(directory, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(done):
            return directory
        ca_cert, ca_key = _ca(directory, "ca", "Torvix Test CA")
        cert, key = _leaf(directory, "server", ca_cert, ca_key)
        _openssl("pkey", "-in", key, "-pubout", "-out", os.path.join(directory, "server.pub.pem"))
        _leaf(directory, "wrong-name", ca_cert, ca_key, "DNS:elsewhere.test")
        other_ca, other_ca_key = _ca(directory, "other-ca", "Torvix Other CA")
        _leaf(directory, "other", other_ca, other_ca_key)
        open(done, "w").close()
    return directory


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: test_pki.py DIR")
    print(ensure(sys.argv[1]))
