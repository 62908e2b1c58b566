"""Shared plumbing of the Python fakes (stdlib only, 127.0.0.1 only).

Every fake listens on 127.0.0.1 on a port the system picks and announces it by writing the
number to --port-file (written to a temporary name, then renamed, so a reader never sees half
a number). It ends by itself when --stop-file appears or --lifetime seconds pass, so a test
under Wine does not depend on killing a Unix process (nor on waiting for one: a Wine process
handle of a Unix program does not tell when it ends). On the way out it removes the port file
and the stop file; their going is the sign that the fake has ended.
"""
import argparse
import os
import socket
import sys
import threading
import time


def common_arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--stop-file", default="")
    parser.add_argument("--lifetime", type=float, default=60.0)
    return parser


def listen(backlog=64):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(backlog)
    return server


def announce(port_file, *servers):
    """Writes the servers' port numbers, separated by spaces, to the port file."""
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(" ".join(str(server.getsockname()[1]) for server in servers))
    os.replace(temporary, port_file)


def remove_announcement(args):
    """The port file and the stop file go: the sign that the fake has ended."""
    for name in (args.port_file, args.stop_file):
        try:
            if name:
                os.remove(name)
        except OSError:
            pass


def serve(server, args, handle):
    """Accepts until stopped; each connection runs handle(connection) on its own thread."""
    deadline = time.monotonic() + args.lifetime
    server.settimeout(0.1)
    announce(args.port_file, server)
    while time.monotonic() < deadline and not (args.stop_file and os.path.exists(args.stop_file)):
        try:
            connection, _ = server.accept()
        except socket.timeout:
            continue
        connection.settimeout(None)
        threading.Thread(target=guarded, args=(handle, connection), daemon=True).start()
    server.close()
    remove_announcement(args)
    sys.stdout.flush()
    os._exit(0)  # connection threads may still be blocked; they end with the process


def guarded(handle, connection):
    try:
        handle(connection)
    except (OSError, ValueError) as error:
        print("fake: connection ended: %s" % error, file=sys.stderr)
    finally:
        try:
            connection.close()
        except OSError:
            pass


def recv_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ValueError("peer closed after %d of %d bytes" % (len(data), count))
        data += chunk
    return data


def pipe(a, b):
    """Copies both directions until either side ends."""
    def copy(source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    t = threading.Thread(target=copy, args=(b, a), daemon=True)
    t.start()
    copy(a, b)
    t.join()


LOOPBACK_NAMES = ("127.0.0.1", "localhost", "::1")
