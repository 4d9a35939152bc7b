#!/usr/bin/env python3
"""A small HTTP(S) server on 127.0.0.1 for tests.

Routes come from a JSON file that is read again for every request, so a test
can change them while the server runs. Each request is appended to a log file
as one JSON line. The chosen port is printed on standard output.

A route: {"status": 200, "headers": [["Name", "value"]], "body": "text" or
"body_file": "path", "no_length": false, "cut": null, "chunk": 0}.
"no_length" sends no Content-Length unless the headers give one; "cut" sends
only that many body bytes and then closes the connection; "chunk" writes the
body in pieces of that size. An unknown path answers 404 with an empty body.
Requests sent to the server as a proxy carry the whole URL as their path.
"""
import argparse
import http.server
import json
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def do_GET(self):
            with log_lock, open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"method": "GET", "path": self.path,
                                      "headers": dict(self.headers.items())}) + "\n")
            with open(args.routes, encoding="utf-8") as f:
                routes = json.load(f)
            route = routes.get(self.path, {"status": 404, "body": ""})
            body = route.get("body", "").encode("utf-8")
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            self.send_response(route.get("status", 200))
            headers = route.get("headers", [])
            for name, value in headers:
                self.send_header(name, value)
            named = {name.lower() for name, _ in headers}
            if "content-length" not in named and not route.get("no_length"):
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if route.get("cut") is not None:
                body = body[:route["cut"]]
            chunk = route.get("chunk") or len(body) or 1
            for start in range(0, len(body), chunk):
                self.wfile.write(body[start:start + chunk])
                self.wfile.flush()
                if route.get("pause"):
                    time.sleep(route["pause"])
            self.close_connection = True

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    # Clients that hang up early are part of the tests, not errors to print.
    server.handle_error = lambda request, address: None
    if args.cert:
        import ssl  # slow to load; only the TLS server needs it
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
