#!/usr/bin/env python3
"""A port on 127.0.0.1 where a TCP connect is never answered.

Usage: full_backlog.py --port-file FILE [--stop-file FILE] [--lifetime SECONDS]
The port listens with the smallest accept queue and never accepts; before it is announced,
the fake connects to it itself until one of its own connects waits. The system then drops
every further SYN, so a client's connect waits as it would for an address that drops its
packets, until the client gives up.
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_common  # noqa: E402


def fill(port):
    """Connects until a connect waits; the connections that got in, or None."""
    fillers = []
    while len(fillers) <= 16:
        client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        client.settimeout(0.3)
        try:
            client.connect(("127.0.0.1", port))
        except socket.timeout:
            client.close()
            return fillers
        fillers.append(client)  # the queue still had room: this one fills a place
    return None


def main():
    args = fake_common.common_arguments(__doc__).parse_args()
    server = fake_common.listen(0)
    port = server.getsockname()[1]
    fillers = fill(port)
    if fillers is None:
        print("full_backlog: the accept queue does not fill", file=sys.stderr)
        return 1
    fake_common.announce(args.port_file, server)
    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline and not (args.stop_file and os.path.exists(args.stop_file)):
        time.sleep(0.1)
    for s in fillers + [server]:
        s.close()
    fake_common.remove_announcement(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
