#!/usr/bin/python3
"""A stand-in session relay for tests, listening on 127.0.0.1 only.

The relay side of a relayed session: a client opens TLS (the relay's certificate), sends its
16-byte token and gets 16 bytes back, the partner's token. Then both ends shut that TLS layer
down (the relay's close_notify goes out first, since the client reads byte by byte up to it),
the relay sends one raw signal byte (0: go on) and from then on copies raw bytes between the
two clients of a pair, who speak their own TLS through it.

Modes, chosen per token over the control port:
  pair    two clients, paired by their tokens; each gets the other's token.
  peer    one client; the fake itself plays the partner behind the relay: its inner TLS (as the
          viewer a TLS server with a self-signed ECDSA certificate of its own, as the host a TLS
          client without any check) and the token rules, then sends scripted frames and
          records every frame it receives.
  device  one client; over the relay's TLS: 16 bytes back, one status byte, then frames are
          recorded (and echoed on request) on that same TLS connection. With "ivf" the fake
          plays the mobile device: "A" with the stream's size from the IVF header, then every
          coded picture as "B" chunks of at most "chunk" bytes (flags 0 ... 0, 1), "interval"
          seconds apart, then "played"; "loop" starts over after the last picture.

Control port: one JSON object per line, one JSON line back. Requests ("cmd"):
  pair   a, b (base64 tokens), signal (default 0)
  token  token, and any of: signal (number), close_after_token, wrong_partner, no_shutdown,
         no_signal (the TLS layer ends, then nothing more comes)
  peer   token, partner, role ("viewer"|"host": the fake's role), frames, then, wrong_token
  device token, status (default 0), echo, ivf (path), chunk (default 16000), interval
         (default 0.033), loop
  send   token, frames           frames to a peer or device client now
  probe  token                   a device's keep-alive probe (23 00) to the client now
  close  token                   the connection to a peer or device client ends now
  set    silent (bool)           new connections are accepted and then left without a word
  log                            -> {"records": [...]}
  wait   event, token, count, timeout -> {"ok": bool, "records": [...]}
  quit
Frames are hex strings (sent as they are) or objects {"length": L, "size": S, "byte": B}: the
32-bit big-endian L, then S bytes of value B (S defaults to L). "then" after the frames:
"hold" (default; record until the client ends), "echo" (send every received frame back),
"close", "eof_mid_frame" (a length of 10, three bytes, then the end).
Records: {"token", "event": "connected"|"token_ok"|"token_bad"|"signal"|"frame"|"played"|"closed"|...,
"length", "hex" (frames of up to 64 bytes), "sha256" (every frame)}.

The ports go to --port-file as "<tls> <control>"; the fake ends when --stop-file appears or
after --lifetime seconds.
"""
import base64
import hashlib
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_common  # noqa: E402

TOKEN = 16
MAX_FRAME = 16 * 1024 * 1024


def b64(data):
    return base64.b64encode(data).decode("ascii")


def off_by_one(token):
    return token[:-1] + bytes([(token[-1] + 1) % 256])


def frame_bytes(frame):
    if isinstance(frame, str):
        return bytes.fromhex(frame)
    length = int(frame["length"])
    size = int(frame.get("size", length))
    return struct.pack(">I", length) + bytes([int(frame.get("byte", 0))]) * size


def ivf_pictures(path):
    """(width, height, [coded pictures]) of an IVF file."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 32 or data[:4] != b"DKIF":
        raise ValueError("not an IVF file: %s" % path)
    width, height = struct.unpack("<HH", data[12:16])
    pictures = []
    at = struct.unpack("<H", data[6:8])[0]
    while at + 12 <= len(data):
        (size,) = struct.unpack("<I", data[at:at + 4])
        at += 12
        pictures.append(data[at:at + size])
        at += size
    return width, height, pictures


def framed(message):
    return struct.pack(">I", len(message)) + message


def recv_exactly(sock, count):
    data = bytearray()
    while len(data) < count:
        chunk = sock.recv(min(count - len(data), 1 << 20))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def peer_certificate(directory):
    """A self-signed ECDSA certificate for the fake's own viewer side."""
    key = os.path.join(directory, "peer.key")
    cert = os.path.join(directory, "peer.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=Fake Peer"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Relay:
    def __init__(self, tls_context, peer_dir):
        self.lock = threading.Condition()
        self.records = []
        self.tokens = {}     # token bytes -> dict of options (mode, partner, ...)
        self.waiting = {}    # token bytes -> raw socket after the signal byte, waiting for its partner
        self.clients = {}    # token bytes -> (socket, send lock) for "send"
        self.silent = False
        self.held = []
        self.tls_context = tls_context
        cert, key = peer_certificate(peer_dir)
        self.peer_server = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.peer_server.load_cert_chain(cert, key)
        self.peer_client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        self.peer_client.check_hostname = False
        self.peer_client.verify_mode = ssl.CERT_NONE

    def record(self, token, event, **fields):
        with self.lock:
            entry = {"token": b64(token) if token else "", "event": event, "time": time.time()}
            entry.update(fields)
            self.records.append(entry)
            self.lock.notify_all()

    def record_frame(self, token, event, payload):
        fields = {"length": len(payload), "sha256": hashlib.sha256(payload).hexdigest()}
        if len(payload) <= 64:
            fields["hex"] = payload.hex()
        self.record(token, event, **fields)

    # ---- one client connection ----
    def serve(self, raw):
        with self.lock:
            silent = self.silent
        if silent:
            self.held.append(raw)  # accepted, never answered
            self.record(None, "silent")
            return
        try:
            sock = self.tls_context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.record(None, "tls_failed", error=str(error))
            raw.close()
            return
        token = recv_exactly(sock, TOKEN)
        if token is None:
            self.record(None, "no_token")
            sock.close()
            return
        with self.lock:
            options = dict(self.tokens.get(token, {}))
        self.record(token, "connected", mode=options.get("mode", "unknown"))
        if not options:
            sock.close()
            return
        if options.get("close_after_token"):
            self.record(token, "closing_after_token")
            sock.close()
            return
        mode = options["mode"]
        if mode == "device":
            self.serve_device(token, sock, options)
            return
        partner = options["partner"]
        sock.sendall(off_by_one(partner) if options.get("wrong_partner") else partner)
        if options.get("no_shutdown"):
            sock.close()
            return
        try:
            plain = sock.unwrap()  # our close_notify first, then the client's
        except (ssl.SSLError, OSError) as error:
            self.record(token, "shutdown_failed", error=str(error))
            sock.close()
            return
        if options.get("no_signal"):
            self.record(token, "holding")
            self.held.append(plain)
            return
        signal = int(options.get("signal", 0)) & 0xFF
        plain.sendall(bytes([signal]))
        self.record(token, "signal", value=signal)
        if signal != 0:
            plain.close()
            return
        if mode == "peer":
            self.serve_peer(token, plain, options)
        else:
            self.join_pair(token, plain, partner)

    def join_pair(self, token, plain, partner):
        with self.lock:
            other = self.waiting.pop(partner, None)
            if other is None:
                self.waiting[token] = plain
                return  # the partner's thread does the copying
        self.record(token, "paired")
        fake_common.pipe(plain, other)
        self.record(token, "closed")

    # ---- the fake as the partner ----
    def serve_peer(self, token, plain, options):
        role = options.get("role", "viewer")
        partner = options["partner"]
        sent_token = off_by_one(partner) if options.get("wrong_token") else partner
        try:
            if role == "viewer":
                inner = self.peer_server.wrap_socket(plain, server_side=True)
                inner.sendall(sent_token)
                got = recv_exactly(inner, TOKEN)
                self.record(token, "token_ok" if got == token else "token_bad")
                if got != token:
                    inner.close()
                    return
            else:
                inner = self.peer_client.wrap_socket(plain, server_side=False)
                got = recv_exactly(inner, TOKEN)
                self.record(token, "token_ok" if got == token else "token_bad")
                if got != token:
                    inner.close()
                    return
                inner.sendall(sent_token)
        except (ssl.SSLError, OSError) as error:
            self.record(token, "inner_tls_failed", error=str(error))
            plain.close()
            return
        self.run_frames(token, inner, options)

    def serve_device(self, token, sock, options):
        sock.sendall(os.urandom(TOKEN))
        status = int(options.get("status", 0)) & 0xFF
        sock.sendall(bytes([status]))
        self.record(token, "status", value=status)
        if status != 0:
            sock.close()
            return
        self.run_frames(token, sock, options)

    def play_ivf(self, token, sock, send_lock, options):
        """The mobile device's side: the stream's size, then its pictures in chunks."""
        try:
            width, height, pictures = ivf_pictures(options["ivf"])
            chunk = max(1, int(options.get("chunk", 16000)))
            interval = float(options.get("interval", 0.033))
            with send_lock:
                sock.sendall(framed(b"A" + struct.pack(">II", width, height)))
            while True:
                for picture in pictures:
                    pieces = [picture[at:at + chunk] for at in range(0, len(picture), chunk)] or [b""]
                    with send_lock:
                        for index, piece in enumerate(pieces):
                            last = 1 if index + 1 == len(pieces) else 0
                            sock.sendall(framed(b"B" + bytes([last]) + piece))
                    time.sleep(interval)
                self.record(token, "played", pictures=len(pictures))
                if not options.get("loop"):
                    return
        except (OSError, ValueError, ssl.SSLError) as error:
            self.record(token, "play_failed", error=str(error))

    def run_frames(self, token, sock, options):
        send_lock = threading.Lock()
        with self.lock:
            self.clients[token] = (sock, send_lock)
        with send_lock:
            for frame in options.get("frames", []):
                sock.sendall(frame_bytes(frame))
        if options.get("ivf"):
            threading.Thread(target=self.play_ivf, args=(token, sock, send_lock, options), daemon=True).start()
        then = options.get("then", "hold")
        if options.get("echo"):
            then = "echo"
        if then == "close":
            self.finish(token, sock)
            return
        if then == "eof_mid_frame":
            with send_lock:
                sock.sendall(struct.pack(">I", 10) + b"abc")
            self.finish(token, sock)
            return
        while True:
            header = recv_exactly(sock, 4)
            if header is None:
                break
            (length,) = struct.unpack(">I", header)
            if length > MAX_FRAME:
                self.record(token, "too_long", length=length)
                break
            payload = recv_exactly(sock, length)
            if payload is None:
                self.record(token, "cut", length=length)
                break
            self.record_frame(token, "frame", payload)
            if then == "echo":
                with send_lock:
                    sock.sendall(header + payload)
        self.record(token, "closed")
        with self.lock:
            self.clients.pop(token, None)
        sock.close()

    def finish(self, token, sock):
        self.record(token, "closed_by_fake")
        with self.lock:
            self.clients.pop(token, None)
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()

    # ---- control ----
    def control(self, request):
        cmd = request.get("cmd")
        if cmd == "pair":
            a = base64.b64decode(request["a"])
            b = base64.b64decode(request["b"])
            signal = int(request.get("signal", 0))
            with self.lock:
                self.tokens[a] = {"mode": "pair", "partner": b, "signal": signal}
                self.tokens[b] = {"mode": "pair", "partner": a, "signal": signal}
            return {"ok": True}
        if cmd == "token":
            token = base64.b64decode(request["token"])
            with self.lock:
                entry = self.tokens.setdefault(token, {})
                for key in ("signal", "close_after_token", "wrong_partner", "no_shutdown", "no_signal"):
                    if key in request:
                        entry[key] = request[key]
            return {"ok": True}
        if cmd == "peer":
            token = base64.b64decode(request["token"])
            with self.lock:
                self.tokens[token] = {"mode": "peer", "partner": base64.b64decode(request["partner"]),
                                      "role": request.get("role", "viewer"), "frames": request.get("frames", []),
                                      "then": request.get("then", "hold"),
                                      "wrong_token": bool(request.get("wrong_token")),
                                      "signal": int(request.get("signal", 0))}
            return {"ok": True}
        if cmd == "device":
            token = base64.b64decode(request["token"])
            with self.lock:
                self.tokens[token] = {"mode": "device", "status": int(request.get("status", 0)),
                                      "frames": request.get("frames", []), "echo": bool(request.get("echo"))}
                for key in ("ivf", "chunk", "interval", "loop"):
                    if key in request:
                        self.tokens[token][key] = request[key]
            return {"ok": True}
        if cmd == "send":
            token = base64.b64decode(request["token"])
            with self.lock:
                client = self.clients.get(token)
            if client is None:
                return {"ok": False, "error": "no such client"}
            sock, send_lock = client
            with send_lock:
                for frame in request.get("frames", []):
                    sock.sendall(frame_bytes(frame))
            return {"ok": True}
        if cmd in ("probe", "close"):
            token = base64.b64decode(request["token"])
            with self.lock:
                client = self.clients.get(token)
            if client is None:
                return {"ok": False, "error": "no such client"}
            sock, send_lock = client
            if cmd == "probe":
                with send_lock:
                    sock.sendall(framed(b"#\x00"))
                self.record(token, "probe_sent")
            else:
                self.finish(token, sock)
            return {"ok": True}
        if cmd == "set":
            with self.lock:
                if "silent" in request:
                    self.silent = bool(request["silent"])
            return {"ok": True}
        if cmd == "log":
            with self.lock:
                return {"records": list(self.records)}
        if cmd == "wait":
            deadline = time.time() + float(request.get("timeout", 10))
            count = int(request.get("count", 1))
            with self.lock:
                while True:
                    found = [r for r in self.records if r["event"] == request.get("event")
                             and request.get("token") in (None, r["token"])]
                    if len(found) >= count:
                        return {"ok": True, "records": found}
                    left = deadline - time.time()
                    if left <= 0:
                        return {"ok": False, "records": found}
                    self.lock.wait(left)
        if cmd == "quit":
            return {"ok": True}
        return {"ok": False, "error": "unknown request"}


def serve_control(relay, sock, stop):
    reader = sock.makefile("r", encoding="utf-8")
    for line in reader:
        try:
            request = json.loads(line)
            answer = relay.control(request)
        except (ValueError, KeyError, OSError) as error:
            request = {}
            answer = {"ok": False, "error": str(error)}
        sock.sendall((json.dumps(answer) + "\n").encode("utf-8"))
        if request.get("cmd") == "quit":
            stop.set()
            break
    sock.close()


def accept_loop(listener, handle, stop):
    listener.settimeout(0.1)
    while not stop.is_set():
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        sock.settimeout(None)
        threading.Thread(target=run_connection, args=(handle, sock), daemon=True).start()


def run_connection(handle, sock):
    """Each handler keeps or closes its socket itself: a paired socket outlives its thread."""
    try:
        handle(sock)
    except (OSError, ValueError, ssl.SSLError) as error:
        print("fake relay: connection ended: %s" % error, file=sys.stderr)


def main():
    parser = fake_common.common_arguments("Stand-in session relay")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    peer_dir = tempfile.mkdtemp(prefix="fake-relay-")
    relay = Relay(context, peer_dir)

    tls = fake_common.listen()
    ctl = fake_common.listen(8)

    stop = threading.Event()

    def on_client(raw):
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        relay.serve(raw)

    def on_control(sock):
        serve_control(relay, sock, stop)

    threading.Thread(target=accept_loop, args=(tls, on_client, stop), daemon=True).start()
    threading.Thread(target=accept_loop, args=(ctl, on_control, stop), daemon=True).start()

    fake_common.announce(args.port_file, tls, ctl)

    deadline = time.monotonic() + args.lifetime
    while not stop.is_set() and time.monotonic() < deadline:
        if args.stop_file and os.path.exists(args.stop_file):
            break
        stop.wait(0.1)
    stop.set()
    fake_common.remove_announcement(args)
    for name in os.listdir(peer_dir):
        os.remove(os.path.join(peer_dir, name))
    os.rmdir(peer_dir)
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
