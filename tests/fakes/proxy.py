#!/usr/bin/env python3
"""A SOCKS5 or HTTP CONNECT proxy on 127.0.0.1 that tunnels to loopback targets only, and can
be told to fail in each way a client must handle.

Usage: proxy.py --kind socks5|http --port-file FILE [--script SCRIPT] [--user U --password P]
                [--stop-file FILE] [--lifetime SECONDS] [--log FILE]
With --log every tunnel made is appended to FILE as one line "tunnel HOST PORT USER" ("-" for
no user), flushed at once.
SOCKS5 scripts:
  ok           method 00 (no authentication) unless --user is given, then 02 with the
               user/password check; success reply with an IPv4 bound address, then the tunnel
  bound-name   like ok, but the bound address in the reply is a name (type 03)
  refuse       answers the greeting with method FF
  bad-version  answers the greeting with version 04
  auth-fail    asks for user/password (02) and answers 01 01
  reply-fail   replies 05 05 (connection refused) to the request
  silent       reads the greeting and then says nothing
HTTP scripts:
  ok           "HTTP/1.1 200 Connection established" with two header lines, then the tunnel;
               with --user the request must carry the matching Basic credential, else 407
  ok-eof       "HTTP/1.0 200 OK" and the connection ends
  403, 407, 500
               that status line with a header line and an empty line, then the end
  garbage      a line that is no status line
  long-line    a status line longer than 4096 bytes
  long-header  "HTTP/1.1 200 OK" and a header line of 200000 bytes
  silent       reads the request and then says nothing
  no-crlf      "HTTP/1.1 200" without its line end, then nothing
  cut-short    "HTTP/1.1 20" and the connection ends
A silent proxy holds the connection until the client closes it.
Targets other than 127.0.0.1, localhost and ::1 are refused (SOCKS5 reply 02, HTTP 403).
"""
import base64
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_common  # noqa: E402
from fake_common import recv_exactly  # noqa: E402


def connect_target(host, port):
    if host not in fake_common.LOOPBACK_NAMES:
        return None
    try:
        return socket.create_connection((host, port), timeout=5)
    except OSError:
        return None


def note_tunnel(args, host, port, user):
    if not args.log:
        return
    with open(args.log, "a", encoding="utf-8") as log:
        log.write("tunnel %s %d %s\n" % (host, port, user or "-"))


def hold(connection):
    """Says nothing more; reads and drops whatever comes until the client closes."""
    while connection.recv(4096):
        pass


def socks5(connection, args):
    version, count = recv_exactly(connection, 2)
    methods = recv_exactly(connection, count)
    if version != 5:
        return
    if args.script == "silent":
        hold(connection)
        return
    if args.script == "refuse":
        connection.sendall(b"\x05\xff")
        return
    if args.script == "bad-version":
        connection.sendall(b"\x04\x00")
        return
    want_auth = args.script == "auth-fail" or args.user is not None
    user = None
    if want_auth:
        if 2 not in methods:
            connection.sendall(b"\x05\xff")
            return
        connection.sendall(b"\x05\x02")
        sub_version, user_length = recv_exactly(connection, 2)
        user_bytes = recv_exactly(connection, user_length)
        password = recv_exactly(connection, recv_exactly(connection, 1)[0])
        good = (args.script != "auth-fail" and sub_version == 1 and user_bytes == (args.user or "").encode()
                and password == (args.password or "").encode())
        user = user_bytes.decode("utf-8", "replace")
        connection.sendall(b"\x01\x00" if good else b"\x01\x01")
        if not good:
            return
    else:
        connection.sendall(b"\x05\x00")
    version, command, _, address_type = recv_exactly(connection, 4)
    if address_type == 1:
        host = socket.inet_ntop(socket.AF_INET, recv_exactly(connection, 4))
    elif address_type == 4:
        host = socket.inet_ntop(socket.AF_INET6, recv_exactly(connection, 16))
    elif address_type == 3:
        host = recv_exactly(connection, recv_exactly(connection, 1)[0]).decode()
    else:
        return
    port = struct.unpack(">H", recv_exactly(connection, 2))[0]
    if version != 5 or command != 1 or args.script == "reply-fail":
        connection.sendall(b"\x05\x05\x00\x01" + bytes(6))
        return
    target = connect_target(host, port)
    if target is None:
        connection.sendall(b"\x05\x02\x00\x01" + bytes(6))
        return
    note_tunnel(args, host, port, user)
    if args.script == "bound-name":
        name = b"bound.proxy.test"
        connection.sendall(b"\x05\x00\x00\x03" + bytes([len(name)]) + name + b"\x04\xd2")
    else:
        connection.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x04\xd2")
    fake_common.pipe(connection, target)


def read_request(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(1)
        if not chunk or len(data) > 16384:
            raise ValueError("incomplete request")
        data += chunk
    lines = data.decode("latin-1").split("\r\n")
    return lines[0], {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}


def split_authority(authority):
    host, _, port = authority.rpartition(":")
    return host.strip("[]"), int(port)


def http(connection, args):
    request_line, headers = read_request(connection)
    script = args.script
    canned = {
        "403": b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
        "407": b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
        "500": b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
        "garbage": b"this is not http\r\n\r\n",
        "long-line": b"HTTP/1.1 200 " + b"x" * 5000 + b"\r\n\r\n",
        "ok-eof": b"HTTP/1.0 200 OK\r\n",
        "long-header": b"HTTP/1.1 200 OK\r\nX-Long: " + b"x" * 200000 + b"\r\n\r\n",
        "cut-short": b"HTTP/1.1 20",
    }
    if script in canned:
        connection.sendall(canned[script])
        return
    if script in ("silent", "no-crlf"):
        if script == "no-crlf":
            connection.sendall(b"HTTP/1.1 200")
        hold(connection)
        return
    method, authority, _ = request_line.split(" ")
    if method != "CONNECT":
        connection.sendall(b"HTTP/1.1 405 Method Not Allowed\r\n\r\n")
        return
    if args.user is not None:
        expected = args.user if not args.password else args.user + ":" + args.password
        credential = base64.b64encode(expected.encode()).decode()
        if headers.get("proxy-authorization") != "Basic " + credential:
            connection.sendall(canned["407"])
            return
    target = connect_target(*split_authority(authority))
    if target is None:
        connection.sendall(canned["403"])
        return
    note_tunnel(args, *split_authority(authority), args.user)
    connection.sendall(b"HTTP/1.1 200 Connection established\r\nProxy-Agent: fake\r\nX-Test: 1\r\n\r\n")
    fake_common.pipe(connection, target)


def main():
    parser = fake_common.common_arguments(__doc__)
    parser.add_argument("--kind", required=True, choices=("socks5", "http"))
    parser.add_argument("--script", default="ok")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--log")
    args = parser.parse_args()
    handler = socks5 if args.kind == "socks5" else http
    fake_common.serve(fake_common.listen(), args, lambda connection: handler(connection, args))


if __name__ == "__main__":
    main()
