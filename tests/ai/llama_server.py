#!/usr/bin/python3
"""A stand-in for the local model server, speaking its protocol on 127.0.0.1.

Installed by the tests as "llama-server" in an AI folder. It takes the real
server's arguments, opens its port at once, answers GET /health with 503 while
it "loads" and 200 afterwards (no key needed), and answers
POST /v1/chat/completions, which needs the Bearer key, with "echo:" followed by
the request body; a request with "stream": true gets server-sent events instead,
chunked, one "data:" event per 3 bytes of the body and "data: [DONE]" last.

Switches come from "behaviour.json" beside the program:
  exit_now        end at once with status 1
  never_ready     /health answers 503 for ever
  ready_after_ms  how long /health answers 503 (default 200)
  chunked         chat replies use the chunked transfer coding
  reject_key      the key on the command line is not accepted (chat gets 401)
  close           chat connections are closed without a reply
  chat_delay_ms   pause before a chat reply
Every start, health check and chat is appended to "server.log" beside it.
"""
import json
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(sys.argv[0]))
LOG_LOCK = threading.Lock()


def log(line):
    with LOG_LOCK, open(os.path.join(HERE, "server.log"), "a") as f:
        f.write(line + "\n")


def load_behaviour():
    try:
        with open(os.path.join(HERE, "behaviour.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def option(args, name):
    i = args.index(name)
    return args[i + 1]


def read_request(conn):
    data = bytearray()
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None
        data += piece
    end = data.index(b"\r\n\r\n")
    lines = bytes(data[:end]).decode("latin-1").split("\r\n")
    method, path, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    body = bytearray(data[end + 4:])
    while len(body) < length:
        piece = conn.recv(min(1 << 20, length - len(body)))
        if not piece:
            return None
        body += piece
    return method, path, headers, bytes(body)


def streaming(body):
    try:
        return json.loads(body).get("stream") is True
    except (ValueError, AttributeError):
        return False


def reply(conn, status, reason, body, chunked=False):
    head = "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\n" % (status, reason)
    if chunked:
        head += "Transfer-Encoding: chunked\r\n\r\n"
        conn.sendall(head.encode())
        for at in range(0, len(body), 4096):
            piece = body[at:at + 4096]
            conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
        conn.sendall(b"0\r\n\r\n")
    else:
        head += "Content-Length: %d\r\n\r\n" % len(body)
        conn.sendall(head.encode() + body)


def serve(conn, state):
    with conn:
        request = read_request(conn)
        if request is None:
            return
        method, path, headers, body = request
        behaviour = state["behaviour"]
        if method == "GET" and path == "/health":
            loading = behaviour.get("never_ready") or (
                time.monotonic() < state["ready_at"])
            log("health %.3f %d" % (time.monotonic(), 503 if loading else 200))
            if loading:
                reply(conn, 503, "Service Unavailable",
                      b'{"error":{"code":503,"message":"Loading model"}}')
            else:
                reply(conn, 200, "OK", b'{"status":"ok"}')
            return
        if method == "POST" and path == "/v1/chat/completions":
            log("chat %d %s" % (len(body), headers.get("content-type", "")))
            if headers.get("authorization") != "Bearer " + state["key"]:
                reply(conn, 401, "Unauthorized",
                      b'{"error":{"code":401,"message":"Invalid API Key"}}')
                return
            if behaviour.get("close"):
                return
            time.sleep(behaviour.get("chat_delay_ms", 0) / 1000)
            if streaming(body):
                events = [b"data: %s\n\n" % json.dumps(
                    {"delta": body[at:at + 3].decode("latin-1")}).encode()
                    for at in range(0, len(body), 3)]
                reply(conn, 200, "OK", b"".join(events) + b"data: [DONE]\n\n", True)
                return
            reply(conn, 200, "OK", b"echo:" + body, behaviour.get("chunked", False))
            return
        reply(conn, 404, "Not Found", b'{"error":"not found"}')


def main():
    args = sys.argv[1:]
    behaviour = load_behaviour()
    log("start " + json.dumps({"pid": os.getpid(), "cwd": os.getcwd(), "argv": sys.argv}))
    if behaviour.get("exit_now"):
        sys.exit(1)
    key = option(args, "--api-key")
    if behaviour.get("reject_key"):
        key += "-other"
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((option(args, "--host"), int(option(args, "--port"))))
    listener.listen(128)
    state = {
        "behaviour": behaviour,
        "key": key,
        "ready_at": time.monotonic() + behaviour.get("ready_after_ms", 200) / 1000,
    }
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, state), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # the streams are the null device: leave a trace
        log("error %r" % (error,))
        raise
