#!/usr/bin/env python3
"""The demo's page server: HTTPS on 127.0.0.1 for the web host "localhost",
with a certificate it makes itself (openssl) on first use.

    server.py --make-cert DIR          make DIR/cert.pem and DIR/key.pem, then end
    server.py --tls DIR --port N       serve the demo pages until stopped

/pdf, /velmar and /start serve the demo page; /sample.ifc a sample building
model; a POST to /loaded marks the page as loaded (the file DIR/loaded).
"""
import argparse
import http.server
import os
import socketserver
import ssl
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
SAMPLES = [os.path.join(HERE, "..", "tests", "data", "ifc", "AC20-FZK-Haus.ifc"),
           os.path.join(HERE, "..", "tests", "data", "ifc", "duplex.ifc")]

# A small model of two storeys, for when no sample model is at hand.
TINY_IFC = """ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('ViewDefinition [CoordinationView]'),'2;1');
FILE_NAME('demo.ifc','2026-01-01T00:00:00',(''),(''),'','','');
FILE_SCHEMA(('IFC4'));
ENDSEC;
DATA;
#1=IFCPROJECT('0xScRe4drECQ4DMSqUjd6d',$,'Demo',$,$,$,$,$,$);
#2=IFCSITE('1xScRe4drECQ4DMSqUjd6d',$,'Site',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);
#3=IFCBUILDING('2xScRe4drECQ4DMSqUjd6d',$,'House',$,$,$,$,$,.ELEMENT.,$,$,$);
#4=IFCBUILDINGSTOREY('3xScRe4drECQ4DMSqUjd6d',$,'Ground floor',$,$,$,$,$,.ELEMENT.,0.);
#5=IFCBUILDINGSTOREY('4xScRe4drECQ4DMSqUjd6d',$,'Upper floor',$,$,$,$,$,.ELEMENT.,3.);
#6=IFCRELAGGREGATES('5xScRe4drECQ4DMSqUjd6d',$,$,$,#1,(#2));
#7=IFCRELAGGREGATES('6xScRe4drECQ4DMSqUjd6d',$,$,$,#2,(#3));
#8=IFCRELAGGREGATES('7xScRe4drECQ4DMSqUjd6d',$,$,$,#3,(#4,#5));
#9=IFCWALL('8xScRe4drECQ4DMSqUjd6d',$,'Wall A',$,$,$,$,$,$);
#10=IFCWALL('9xScRe4drECQ4DMSqUjd6d',$,'Wall B',$,$,$,$,$,$);
#11=IFCRELCONTAINEDINSPATIALSTRUCTURE('AxScRe4drECQ4DMSqUjd6d',$,$,$,(#9),#4);
#12=IFCRELCONTAINEDINSPATIALSTRUCTURE('BxScRe4drECQ4DMSqUjd6d',$,$,$,(#10),#5);
ENDSEC;
END-ISO-10303-21;
"""


def make_cert(folder):
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    if os.path.exists(cert) and os.path.exists(key):
        return
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "365",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def serve(folder, port):
    loaded = os.path.join(folder, "loaded")

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path in ("/pdf", "/velmar", "/start"):
                path = "/index.html"
            if path == "/sample.ifc":
                for sample in SAMPLES:
                    if os.path.exists(sample):
                        with open(sample, "rb") as f:
                            return self.reply(200, f.read(), "application/octet-stream")
                return self.reply(200, TINY_IFC.encode(), "application/octet-stream")
            name = os.path.normpath(path.lstrip("/"))
            full = os.path.join(PAGES, name)
            if name.startswith("..") or not os.path.isfile(full):
                return self.reply(404, b"not found", "text/plain")
            types = {".html": "text/html; charset=utf-8", ".js": "text/javascript",
                     ".css": "text/css"}
            with open(full, "rb") as f:
                self.reply(200, f.read(), types.get(os.path.splitext(full)[1], "text/plain"))

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            if self.path == "/loaded":
                open(loaded, "w").close()
            self.reply(204, b"", "text/plain")

        def reply(self, status, body, ctype):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    httpd = Server(("127.0.0.1", port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    print(f"demo pages on https://localhost:{port}/pdf", flush=True)
    httpd.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--make-cert", metavar="DIR")
    parser.add_argument("--tls", metavar="DIR")
    parser.add_argument("--port", type=int, default=48443)
    args = parser.parse_args()
    if args.make_cert:
        make_cert(args.make_cert)
    elif args.tls:
        serve(args.tls, args.port)
    else:
        parser.error("give --make-cert DIR or --tls DIR")


if __name__ == "__main__":
    sys.exit(main())
