#!/usr/bin/python3
"""A stand-in for the local model server, speaking its protocol on 127.0.0.1.

Installed by the tests as "llama-server" in an AI folder, it behaves like the
real server where the tests rely on it:
- it takes the real server's arguments and its key the same ways: "--api-key",
  "--api-key-file" (the file's first line) or the environment variable
  LLAMA_API_KEY; without any, requests need no key;
- it binds its port at once, with SO_REUSEADDR and SO_REUSEPORT;
- while it "loads", every path answers 503;
- GET /health answers 200 afterwards, without a key;
- POST /v1/chat/completions needs the Bearer key; a body that is not JSON
  answers 500; otherwise the answer is a chat completion whose message is
  "echo:" followed by the last message's content, or with "stream": true
  chunked server-sent events (text/event-stream), one per 3 characters of
  that text, then "data: [DONE]".

Switches come from "behaviour.json" beside the program:
  exit_now        end at once with status 1
  never_ready     it loads for ever
  ready_after_ms  how long it loads (default 200)
  chunked         chat replies use the chunked transfer coding
  reject_key      the key it was given is not accepted (chat gets 401)
  close           chat connections are closed without a reply
  chat_delay_ms   pause before a chat reply
Every start (with where its key came from), health check and chat is
appended to "server.log" beside it.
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


def option(args, name, default=None):
    if name not in args:
        return default
    return args[args.index(name) + 1]


def api_key(args):
    """The key and where it came from, in the real server's order."""
    if "--api-key" in args:
        return option(args, "--api-key"), "argument"
    if "--api-key-file" in args:
        with open(option(args, "--api-key-file")) as f:
            return f.readline().strip(), "file"
    if "LLAMA_API_KEY" in os.environ:
        return os.environ["LLAMA_API_KEY"], "environment"
    return None, "none"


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


def reply(conn, status, reason, body, chunked=False, content_type="application/json"):
    head = "HTTP/1.1 %d %s\r\nContent-Type: %s\r\n" % (status, reason, content_type)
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


def error(conn, status, reason, message, kind):
    body = {"error": {"code": status, "message": message, "type": kind}}
    reply(conn, status, reason, json.dumps(body).encode())


def echo_text(request):
    messages = request.get("messages") or [{}]
    content = messages[-1].get("content", "")
    return "echo:" + (content if isinstance(content, str) else json.dumps(content))


def chat(conn, request, behaviour):
    text = echo_text(request)
    if request.get("stream") is True:
        events = [b"data: %s\n\n" % json.dumps({
            "object": "chat.completion.chunk",
            "choices": [{"index": 0, "delta": {"content": text[at:at + 3]},
                         "finish_reason": None}]}).encode()
            for at in range(0, len(text), 3)]
        reply(conn, 200, "OK", b"".join(events) + b"data: [DONE]\n\n", True, "text/event-stream")
        return
    answer = {"object": "chat.completion",
              "choices": [{"index": 0, "finish_reason": "stop",
                           "message": {"role": "assistant", "content": text}}]}
    reply(conn, 200, "OK", json.dumps(answer).encode(), behaviour.get("chunked", False))


def serve(conn, state):
    with conn:
        request = read_request(conn)
        if request is None:
            return
        method, path, headers, body = request
        behaviour = state["behaviour"]
        loading = behaviour.get("never_ready") or time.monotonic() < state["ready_at"]
        if path == "/health":
            log("health %.3f %d" % (time.monotonic(), 503 if loading else 200))
        if loading:
            return error(conn, 503, "Service Unavailable", "Loading model", "unavailable_error")
        if method == "GET" and path == "/health":
            return reply(conn, 200, "OK", b'{"status":"ok"}')
        if method == "POST" and path == "/v1/chat/completions":
            log("chat %d %s" % (len(body), headers.get("content-type", "")))
            key = state["key"]
            if key is not None and headers.get("authorization") != "Bearer " + key:
                return error(conn, 401, "Unauthorized", "Invalid API Key",
                             "authentication_error")
            if behaviour.get("close"):
                return
            time.sleep(behaviour.get("chat_delay_ms", 0) / 1000)
            try:
                parsed = json.loads(body)
                if not isinstance(parsed, dict):
                    raise ValueError("not an object")
            except ValueError as e:
                return error(conn, 500, "Internal Server Error", str(e), "server_error")
            return chat(conn, parsed, behaviour)
        error(conn, 404, "Not Found", "File Not Found", "not_found_error")


def main():
    args = sys.argv[1:]
    behaviour = load_behaviour()
    key, key_from = api_key(args)
    log("start " + json.dumps({"pid": os.getpid(), "cwd": os.getcwd(), "argv": sys.argv,
                               "key_from": key_from}))
    if behaviour.get("exit_now"):
        sys.exit(1)
    if behaviour.get("reject_key") and key is not None:
        key += "-other"
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    listener.bind((option(args, "--host", "127.0.0.1"), int(option(args, "--port", "8080"))))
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
    except Exception as failure:  # the streams are the null device: leave a trace
        log("error %r" % (failure,))
        raise
