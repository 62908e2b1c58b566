#!/usr/bin/python3
"""A stand-in control server for tests, listening on 127.0.0.1 only.

It speaks the server side of the control protocol over TLS: every connection starts with the
client's single byte 01, then messages in both directions are a 32-bit big-endian length
followed by that many bytes of JSON. It registers clients (address per address token),
answers or withholds keep-alives, brokers session requests between two registered clients
(relay address and tokens to both sides, "accepted"/"closed" forwarded), hands out device
session tokens, registers aliases, and records everything it receives.

Tests steer it over a second, plain TCP port with one JSON object per line; every request
gets one JSON line back. Requests ("cmd"):
  log                          -> {"records": [...]} everything received so far
  wait   type, count, timeout  -> waits until `count` messages of `type` were received
  clients                      -> {"connections": n, "open": [ids], "held": h}
  set    keepalive=echo|withhold, register=answer|silent|hold (hold: registrations are
         answered only at "release"), alias, relay, device_path,
         alias_answer (the code every later register_alias is answered with, e.g. "invalid";
         empty: registered unless another client holds the alias),
         requests=broker|pending (pending: a session request is answered "sent_request" with a
         relay token and kept, never forwarded, whether or not its partner is registered),
         relay_signal (the signal byte the fake relay sends to the pairs registered from now on),
         handshake=answer|silent (silent: new connections are accepted and then never get a
         word, not even the TLS handshake; "held" counts them)
  release                      -> answers the held registrations; later ones are answered at once
  device_tokens relay_device   -> answers the newest pending request (which stays pending)
                                  "generated_tokens": a relay token and a device token, the relay
                                  with the device path; first that relay token is registered with
                                  the fake relay in device mode, with the options in relay_device
                                  (ivf, chunk, interval, ...) -> {"ok", "token", "session"}
  send   client, json          -> one framed message (client -1: the newest connection)
  raw    client, hex           -> bytes as they are
  drop   client, hex           -> bytes as they are, then the connection is closed
  close  client
  quit
Both port numbers are written to the file named by --port-file as "<tls> <control>"; with
--proxy-407 a third port follows: an HTTP proxy that answers every request with 407.
With --stop-file it ends when that file appears, with --lifetime after that many seconds (by
default it runs until told to quit), and then removes the port file and the stop file.
With --relay-control HOST:PORT every brokered session's pair of tokens (requester, partner) is
registered with the fake relay's control port before either side hears of it.
"""

import argparse
import base64
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_common  # noqa: E402

LOOPBACK = "127.0.0.1"
MAX_MESSAGE = 64 * 1024 * 1024


def b64(data):
    return base64.b64encode(data).decode("ascii")


class Connection:
    def __init__(self, ident, sock):
        self.ident = ident
        self.sock = sock
        self.send_lock = threading.Lock()
        self.address = None
        self.open = True

    def write(self, data):
        with self.send_lock:
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def send(self, obj):
        body = json.dumps(obj, separators=(",", ":")).encode("utf-8")
        self.write(struct.pack(">I", len(body)) + body)

    def close(self):
        self.open = False
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass


class FakeControlServer:
    def __init__(self, relay, device_path, relay_control=None):
        self.relay_control = relay_control
        self.relay_signal = 0
        self.lock = threading.Condition()
        self.records = []
        self.connections = {}
        self.next_ident = 0
        self.keepalive = "echo"
        self.register = "answer"
        self.handshake = "answer"
        self.held = []         # raw sockets of connections that never get an answer
        self.held_registrations = []  # (connection, answer) kept while "register" is "hold"
        self.alias = ""
        self.alias_answer = ""
        self.relay = relay
        self.device_path = device_path
        self.addresses = {}    # address token -> address
        self.aliases = {}      # alias -> address
        self.next_address = 100000001
        self.requests = "broker"
        self.kept = []         # (requester connection, requester id text) of pending requests
        self.pending = {}      # partner token -> (requester connection, requester id text)
        self.by_requester = {} # requester id text -> (partner connection, partner token)

    # ---- recording ----
    def record(self, conn, kind, **fields):
        with self.lock:
            entry = {"client": conn.ident, "kind": kind, "time": time.time()}
            entry.update(fields)
            self.records.append(entry)
            self.lock.notify_all()

    # ---- one TLS connection ----
    def serve(self, conn):
        try:
            first = self.read_exact(conn, 1)
            if first is None:
                self.record(conn, "closed")
                return
            self.record(conn, "preamble", hex=first.hex())
            if first != b"\x01":
                return
            while True:
                header = self.read_exact(conn, 4)
                if header is None:
                    break
                (length,) = struct.unpack(">I", header)
                if length > MAX_MESSAGE:
                    self.record(conn, "too_long", length=length)
                    break
                body = self.read_exact(conn, length)
                if body is None:
                    self.record(conn, "cut", length=length)
                    break
                text = body.decode("utf-8", "replace")
                try:
                    message = json.loads(text)
                except ValueError:
                    self.record(conn, "bad_json", length=length, raw=text)
                    continue
                self.record(conn, "message", length=length, raw=text, json=message,
                            type=message.get("type") if isinstance(message, dict) else None)
                if isinstance(message, dict):
                    self.handle(conn, message)
            self.record(conn, "closed")
        finally:
            with self.lock:
                self.connections.pop(conn.ident, None)
            conn.close()

    @staticmethod
    def read_exact(conn, n):
        data = b""
        while len(data) < n:
            try:
                chunk = conn.sock.recv(n - len(data))
            except (OSError, ssl.SSLError):
                return None
            if not chunk:
                return None
            data += chunk
        return data

    # ---- the protocol ----
    def handle(self, conn, msg):
        kind = msg.get("type")
        if kind == "register":
            self.on_register(conn, msg)
        elif kind == "keepalive":
            if self.keepalive == "echo":
                conn.send({"type": "keepalive"})
        elif kind == "session_init":
            self.on_session_init(conn, msg)
        elif kind == "session_state":
            self.on_session_state(conn, msg)
        elif kind == "device_session_init":
            conn.send({"type": "session_state", "local_session_uuid": msg.get("local_session_uuid"),
                       "session_token": b64(os.urandom(16)), "session_token2": b64(os.urandom(16)),
                       "state": "generated_tokens", "session_server": self.relay + "/" + self.device_path})
        elif kind == "register_alias":
            alias = msg.get("alias", "")
            owner = self.aliases.get(alias)
            if self.alias_answer:
                conn.send({"type": "alias_resp", "code": self.alias_answer, "local_uuid": msg.get("local_uuid")})
            elif owner is not None and owner != conn.address:
                conn.send({"type": "alias_resp", "code": "already_in_use", "local_uuid": msg.get("local_uuid")})
            else:
                self.aliases[alias] = conn.address
                conn.send({"type": "alias_resp", "code": "registered", "alias": alias,
                           "local_uuid": msg.get("local_uuid")})
        elif kind == "unregister_alias":
            for alias, owner in list(self.aliases.items()):
                if owner == conn.address:
                    del self.aliases[alias]
            conn.send({"type": "alias_resp", "code": "unregistered", "local_uuid": msg.get("local_uuid")})

    def on_register(self, conn, msg):
        token = msg.get("address_token")
        with self.lock:
            if token not in self.addresses:
                token = b64(os.urandom(24))
                self.addresses[token] = str(self.next_address)
                self.next_address += 1
            conn.address = self.addresses[token]
        if self.register not in ("answer", "hold"):
            return
        answer = {"type": "register_resp", "address_token": token, "address": conn.address}
        with self.lock:
            # An alias stays with its address: a client that registers anew gets it back.
            held = [alias for alias, owner in self.aliases.items() if owner == conn.address]
        if self.alias or held:
            answer["alias"] = self.alias or held[0]
        if self.register == "hold":
            with self.lock:
                self.held_registrations.append((conn, answer))
            return
        conn.send(answer)

    def find_by_address(self, address):
        with self.lock:
            for other in self.connections.values():
                if other.address == address:
                    return other
        return None

    def on_session_init(self, conn, msg):
        requester_id = msg.get("local_session_uuid")
        if self.requests == "pending":
            with self.lock:
                self.kept.append((conn, requester_id))
            conn.send({"type": "session_state", "local_session_uuid": requester_id,
                       "session_token": b64(os.urandom(16)), "state": "sent_request", "session_server": self.relay})
            return
        partner = self.find_by_address(msg.get("address"))
        if partner is None:
            conn.send({"type": "session_state", "local_session_uuid": requester_id, "state": "closed",
                       "code": "unknown_address"})
            return
        requester_token = os.urandom(16)
        partner_token = os.urandom(16)
        with self.lock:
            self.pending[b64(partner_token)] = (conn, requester_id)
            self.by_requester[requester_id] = (partner, b64(partner_token))
        if self.relay_control:
            self.register_pair(requester_token, partner_token)
        conn.send({"type": "session_state", "local_session_uuid": requester_id, "session_token": b64(requester_token),
                   "state": "sent_request", "session_server": self.relay})
        forward = {"type": "session_init", "display_name": msg.get("display_name", ""),
                   "session_token": b64(partner_token), "session_server": self.relay}
        for optional in ("password", "display_image"):
            if optional in msg:
                forward[optional] = msg[optional]
        partner.send(forward)

    def register_pair(self, requester_token, partner_token):
        self.tell_relay({"cmd": "pair", "a": b64(requester_token), "b": b64(partner_token),
                         "signal": self.relay_signal})

    def tell_relay(self, request):
        host, _, port = self.relay_control.rpartition(":")
        try:
            with socket.create_connection((host, int(port)), timeout=5) as relay:
                relay.sendall((json.dumps(request) + "\n").encode("utf-8"))
                return json.loads(relay.makefile("r", encoding="utf-8").readline()).get("ok", False)
        except (OSError, ValueError) as error:
            print("fake control server: relay control failed: %s" % error)
            return False

    def send_device_tokens(self, relay_device):
        with self.lock:
            if not self.kept:
                return {"ok": False, "error": "no pending request"}
            conn, requester_id = self.kept[-1]
        relay_token = os.urandom(16)
        if self.relay_control:
            request = {"cmd": "device", "token": b64(relay_token)}
            request.update(relay_device or {})
            if not self.tell_relay(request):
                return {"ok": False, "error": "the relay did not take the device token"}
        conn.send({"type": "session_state", "local_session_uuid": requester_id, "session_token": b64(relay_token),
                   "session_token2": b64(os.urandom(16)), "state": "generated_tokens",
                   "session_server": self.relay + "/" + self.device_path})
        return {"ok": True, "token": b64(relay_token), "session": requester_id}

    def on_session_state(self, conn, msg):
        state = msg.get("state")
        token = msg.get("session_token")
        with self.lock:
            pending = self.pending.get(token) if token else None
        if pending is not None:  # the partner answers a request
            requester, requester_id = pending
            if state == "accepted":
                requester.send({"type": "session_state", "local_session_uuid": requester_id, "state": "accepted"})
            elif state == "closed":
                requester.send({"type": "session_state", "local_session_uuid": requester_id, "state": "closed",
                                "code": msg.get("code", "unknown")})
            return
        requester_id = msg.get("local_session_uuid")
        with self.lock:
            forwarded = self.by_requester.get(requester_id)
        if forwarded is not None and state == "closed":  # the requester withdraws
            partner, partner_token = forwarded
            partner.send({"type": "session_state", "session_token": partner_token, "state": "closed",
                          "code": msg.get("code", "withdrawn")})

    # ---- control requests ----
    def pick(self, ident):
        with self.lock:
            if ident is None or ident < 0:
                return self.connections[max(self.connections)] if self.connections else None
            return self.connections.get(ident)

    def control(self, request):
        cmd = request.get("cmd")
        if cmd == "log":
            with self.lock:
                return {"records": list(self.records)}
        if cmd == "wait":
            deadline = time.time() + float(request.get("timeout", 10))
            wanted = request.get("type")
            count = int(request.get("count", 1))
            with self.lock:
                while True:
                    found = [r for r in self.records if r["kind"] == "message" and r.get("type") == wanted
                             and request.get("client") in (None, r["client"])]
                    if len(found) >= count:
                        return {"ok": True, "messages": found}
                    left = deadline - time.time()
                    if left <= 0:
                        return {"ok": False, "messages": found}
                    self.lock.wait(left)
        if cmd == "quit":
            return {"ok": True}
        if cmd == "release":  # answers the registrations held so far, and every later one at once
            with self.lock:
                self.register = "answer"
                held, self.held_registrations = self.held_registrations, []
            for conn, answer in held:
                conn.send(answer)
            return {"ok": True, "released": len(held)}
        if cmd == "device_tokens":
            return self.send_device_tokens(request.get("relay_device"))
        if cmd == "clients":
            with self.lock:
                return {"connections": self.next_ident, "open": sorted(self.connections), "held": len(self.held)}
        if cmd == "set":
            for key in ("keepalive", "register", "alias", "relay", "device_path", "relay_signal", "handshake",
                        "alias_answer", "requests"):
                if key in request:
                    setattr(self, key, request[key])
            return {"ok": True}
        conn = self.pick(request.get("client"))
        if conn is None:
            return {"ok": False, "error": "no such connection"}
        if cmd == "send":
            conn.send(request["json"])
        elif cmd == "raw":
            conn.write(bytes.fromhex(request["hex"]))
        elif cmd == "drop":
            conn.write(bytes.fromhex(request["hex"]))
            conn.close()
        elif cmd == "close":
            conn.close()
        else:
            return {"ok": False, "error": "unknown request"}
        return {"ok": True}


def serve_tls(server, listener, context):
    while True:
        raw, _ = listener.accept()
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with server.lock:
            if server.handshake == "silent":
                server.held.append(raw)
                server.lock.notify_all()
                continue
        try:
            sock = context.wrap_socket(raw, server_side=True) if context else raw
        except (ssl.SSLError, OSError):
            raw.close()
            continue
        with server.lock:
            conn = Connection(server.next_ident, sock)
            server.next_ident += 1
            server.connections[conn.ident] = conn
        threading.Thread(target=server.serve, args=(conn,), daemon=True).start()


def serve_control(server, listener, stop):
    def one(sock):
        reader = sock.makefile("r", encoding="utf-8")
        for line in reader:
            try:
                answer = server.control(json.loads(line))
            except (ValueError, KeyError) as error:
                answer = {"ok": False, "error": str(error)}
            sock.sendall((json.dumps(answer) + "\n").encode("utf-8"))
            if json.loads(line).get("cmd") == "quit":
                stop.set()
                return
        sock.close()

    while not stop.is_set():
        sock, _ = listener.accept()
        threading.Thread(target=one, args=(sock,), daemon=True).start()


def serve_proxy_407(listener):
    """An HTTP proxy that wants credentials nobody has."""
    def one(sock):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
        sock.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                     b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
        sock.close()

    while True:
        sock, _ = listener.accept()
        threading.Thread(target=one, args=(sock,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", help="PEM certificate chain of the server")
    parser.add_argument("--key", help="PEM private key of the server")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--relay", default="127.0.0.1:9")
    parser.add_argument("--device-path", default="join")
    parser.add_argument("--proxy-407", action="store_true")
    parser.add_argument("--relay-control", help="HOST:PORT of the fake relay's control port")
    parser.add_argument("--stop-file", default="")
    parser.add_argument("--lifetime", type=float, default=0.0)
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    server = FakeControlServer(args.relay, args.device_path, args.relay_control)
    tls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tls.bind((LOOPBACK, args.port))
    tls.listen(16)
    ctl = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ctl.bind((LOOPBACK, 0))
    ctl.listen(4)

    stop = threading.Event()
    threading.Thread(target=serve_tls, args=(server, tls, context), daemon=True).start()
    threading.Thread(target=serve_control, args=(server, ctl, stop), daemon=True).start()

    ports = [tls.getsockname()[1], ctl.getsockname()[1]]
    if args.proxy_407:
        proxy = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        proxy.bind((LOOPBACK, 0))
        proxy.listen(4)
        threading.Thread(target=serve_proxy_407, args=(proxy,), daemon=True).start()
        ports.append(proxy.getsockname()[1])

    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(" ".join(str(p) for p in ports) + "\n")
    os.replace(temporary, args.port_file)
    deadline = time.monotonic() + args.lifetime if args.lifetime > 0 else None
    while not stop.wait(0.2):
        if args.stop_file and os.path.exists(args.stop_file):
            break
        if deadline is not None and time.monotonic() >= deadline:
            break
    if args.stop_file or args.lifetime > 0:
        fake_common.remove_announcement(args)
        os._exit(0)  # connection threads may still be blocked; they end with the process


if __name__ == "__main__":
    main()
