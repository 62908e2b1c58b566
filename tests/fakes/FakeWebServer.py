#!/usr/bin/env python3
"""A stand-in web server for the HTTP client and problem-report tests: HTTPS on 127.0.0.1.

Every connection gets a TLS handshake (--cert/--key, a leaf of test_pki.py), then one request
is read (the head up to its empty line, then as many body bytes as its Content-Length says)
and recorded: the request line, the header lines in order (name and value as sent) and the
body. Then the answer scripted for the request's path (the part before "?") is given, or the
default one; without a script the answer is a 404 with an empty body.

Control port: one JSON object per line, one JSON line back. Requests ("cmd"):
  answer  path ("*" for the default), and the answer (below); later requests of that path
          get it until it is replaced
  log                              -> {"requests": [records]}
  wait    path, count, timeout     -> {"ok": bool, "requests": [records of that path]}
  release path                     answers requests held for that path ("hold": true)
  quit
An answer:
  status, reason (default "OK"), headers: [[name, value], ...] in order, and a body: "body"
  (text, UTF-8), "body_hex", "body_file" (the bytes of that host file, read for each answer)
  or "pattern": N (N bytes, byte i = "a" + (7 i + seed) % 26, "seed" default 0); "chunked": [sizes] sends the body in chunks of these sizes (their sum must
  be the body's length) and the final empty chunk; "content_length": true adds the header
  "Content-Length" with the body's length.
  "raw_hex": the whole answer as these bytes, nothing else.
  How it is sent: "silent": true says nothing at all and holds the connection; "drip_ms": M
  sends one byte every M ms; "cut_after": K sends K bytes and closes; "hold": true waits for a
  release (or the end) before answering.
Records: {"line", "path", "headers": [[name, value], ...], "body_b64", "body_length", "time"}.

The ports go to --port-file as "<https> <control>"; the fake ends when --stop-file appears or
after --lifetime seconds.
"""
import base64
import json
import os
import socket
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_common  # noqa: E402

MAX_HEAD = 65536
MAX_BODY = 512 * 1024 * 1024


def pattern(count, seed):
    return bytes(ord("a") + (7 * i + seed) % 26 for i in range(count))


class WebServer:
    def __init__(self):
        self.lock = threading.Condition()
        self.answers = {}
        self.records = []
        self.released = {}  # path -> number of releases so far

    def record(self, entry):
        with self.lock:
            self.records.append(entry)
            self.lock.notify_all()

    def answer_for(self, path):
        with self.lock:
            return self.answers.get(path, self.answers.get("*"))

    def wait_release(self, path, ticket, connection):
        """Waits until `path` was released more than `ticket` times, or the client goes."""
        with self.lock:
            while self.released.get(path, 0) <= ticket:
                self.lock.wait(0.1)
                if client_gone(connection):
                    return False
        return True


def client_gone(connection):
    try:
        connection.setblocking(False)
        try:
            data = connection.recv(1)
        except ssl.SSLWantReadError:
            return False
        except BlockingIOError:
            return False
        return data == b""
    except (OSError, ssl.SSLError):
        return True
    finally:
        try:
            connection.setblocking(True)
        except OSError:
            pass


def read_request(tls):
    head = b""
    while b"\r\n\r\n" not in head:
        data = tls.recv(1)
        if not data:
            raise ValueError("the client ended within the request head")
        head += data
        if len(head) > MAX_HEAD:
            raise ValueError("request head too long")
    lines = head[:-4].decode("latin-1").split("\r\n")
    headers = []
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        value = value.strip()
        headers.append([name, value])
        if name.lower() == "content-length":
            length = int(value)
    if length > MAX_BODY:
        raise ValueError("request body too long")
    body = fake_common.recv_exactly(tls, length) if length else b""
    return lines[0], headers, body


def answer_bytes(answer):
    if "raw_hex" in answer:
        return bytes.fromhex(answer["raw_hex"])
    if "body_hex" in answer:
        body = bytes.fromhex(answer["body_hex"])
    elif "pattern" in answer:
        body = pattern(int(answer["pattern"]), int(answer.get("seed", 0)))
    elif "body_file" in answer:
        with open(answer["body_file"], "rb") as f:
            body = f.read()
    else:
        body = answer.get("body", "").encode("utf-8")
    headers = [list(h) for h in answer.get("headers", [])]
    if answer.get("content_length"):
        headers.append(["Content-Length", str(len(body))])
    out = ("HTTP/1.1 %d %s\r\n" % (int(answer.get("status", 200)), answer.get("reason", "OK"))).encode("latin-1")
    for name, value in headers:
        out += ("%s: %s\r\n" % (name, value)).encode("latin-1")
    out += b"\r\n"
    if "chunked" in answer:
        at = 0
        for size in answer["chunked"]:
            out += b"%x\r\n" % size + body[at:at + size] + b"\r\n"
            at += size
        out += b"0\r\n\r\n"
    else:
        out += body
    return out


def main():
    parser = fake_common.common_arguments(__doc__)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = WebServer()

    def handle(connection):
        try:
            tls = context.wrap_socket(connection, server_side=True)
        except (ssl.SSLError, OSError) as error:
            print("FakeWebServer: handshake failed: %s" % error, file=sys.stderr)
            return
        line, headers, body = read_request(tls)
        target = line.split(" ")[1] if line.count(" ") >= 2 else ""
        path = target.split("?", 1)[0]
        with server.lock:
            ticket = server.released.get(path, 0)
        server.record({"line": line, "path": path, "target": target, "headers": headers,
                       "body_b64": base64.b64encode(body).decode("ascii"), "body_length": len(body),
                       "time": time.time()})
        answer = server.answer_for(path) or {"status": 404, "reason": "Not Found", "content_length": True}
        if answer.get("silent"):
            while tls.recv(65536):
                pass
            return
        if answer.get("hold") and not server.wait_release(path, ticket, tls):
            return
        data = answer_bytes(answer)
        if "cut_after" in answer:
            tls.sendall(data[:int(answer["cut_after"])])
            return
        if "drip_ms" in answer:
            for i in range(len(data)):
                tls.sendall(data[i:i + 1])
                time.sleep(int(answer["drip_ms"]) / 1000.0)
            return
        tls.sendall(data)
        # Connection: close; the client ends it. Wait for that (bounded), then go.
        tls.settimeout(5)
        try:
            while tls.recv(65536):
                pass
        except (OSError, ssl.SSLError):
            pass

    stop = threading.Event()

    def control(connection):
        stream = connection.makefile("rwb")
        for raw in stream:
            request = json.loads(raw)
            command = request.get("cmd")
            reply = {"ok": True}
            if command == "answer":
                with server.lock:
                    server.answers[request["path"]] = request.get("answer", {})
            elif command == "log":
                with server.lock:
                    reply["requests"] = list(server.records)
            elif command == "wait":
                count = int(request.get("count", 1))
                end = time.monotonic() + float(request.get("timeout", 10))
                with server.lock:
                    while True:
                        found = [r for r in server.records if r["path"] == request["path"]]
                        if len(found) >= count or time.monotonic() >= end:
                            break
                        server.lock.wait(0.05)
                reply["ok"] = len(found) >= count
                reply["requests"] = found
            elif command == "release":
                with server.lock:
                    server.released[request["path"]] = server.released.get(request["path"], 0) + 1
                    server.lock.notify_all()
            elif command != "quit":
                reply = {"ok": False, "error": "unknown command %r" % command}
            stream.write((json.dumps(reply) + "\n").encode("utf-8"))
            stream.flush()
            if command == "quit":
                stop.set()
                return

    web = fake_common.listen()
    control_server = fake_common.listen(8)
    for listener, handler in ((web, handle), (control_server, control)):
        threading.Thread(target=accept_loop, args=(listener, handler, stop), daemon=True).start()
    fake_common.announce(args.port_file, web, control_server)
    deadline = time.monotonic() + args.lifetime
    while not stop.is_set() and time.monotonic() < deadline:
        if args.stop_file and os.path.exists(args.stop_file):
            break
        stop.wait(0.1)
    stop.set()
    fake_common.remove_announcement(args)
    sys.stdout.flush()
    os._exit(0)  # connection threads may still be blocked; they end with the process


def accept_loop(listener, handle, stop):
    listener.settimeout(0.1)
    while not stop.is_set():
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        connection.settimeout(None)
        threading.Thread(target=fake_common.guarded, args=(handle, connection), daemon=True).start()


if __name__ == "__main__":
    main()
