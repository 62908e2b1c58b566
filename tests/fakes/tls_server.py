#!/usr/bin/env python3
"""A TLS server on 127.0.0.1 for the TLS socket tests (and for anyone who needs a TLS peer).

Usage: tls_server.py --cert PEM --key PEM --port-file FILE [--mode MODE] [--stop-file FILE]
                     [--lifetime SECONDS]
Makes the certificates with test_pki.py first. Every connection gets a TLS handshake, then:
  echo       (default) sends back everything it receives until the client closes
  silent     reads and drops everything and never sends a byte (a peer that keeps a
             receive blocked)
  stall      never reads and never sends, for two seconds (fills the client's send buffer)
  notify-raw sends close_notify at once, waits for the client's close_notify, then writes the
             single raw byte "R" on the bare TCP connection (what a relay does after TLS ends)
  no-handshake  no handshake at all: the client's hello is read and never answered
A failed handshake (a client that refuses the certificate) just ends that connection.
"""
import os
import ssl
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_common  # noqa: E402


def main():
    parser = fake_common.common_arguments(__doc__)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--mode", default="echo", choices=("echo", "silent", "stall", "notify-raw", "no-handshake"))
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    def handle(connection):
        if args.mode == "no-handshake":
            while connection.recv(65536):
                pass
            return
        try:
            tls = context.wrap_socket(connection, server_side=True)
        except ssl.SSLError as error:
            print("tls_server: handshake failed: %s" % error, file=sys.stderr)
            return
        if args.mode == "echo":
            while True:
                data = tls.recv(65536)
                if not data:
                    break
                tls.sendall(data)
        elif args.mode == "silent":
            while tls.recv(65536):
                pass
        elif args.mode == "stall":
            time.sleep(2)
        else:
            raw = tls.unwrap()
            raw.sendall(b"R")
            while raw.recv(65536):
                pass

    fake_common.serve(fake_common.listen(), args, handle)


if __name__ == "__main__":
    main()
