# HTTPS server on 127.0.0.1 for the network request and DNS-over-HTTPS tests:
#   https_server.py PORT CERT KEY
# GET /resolve?name=N&type=1&short=1 answers a short JSON list per name (below);
# "hold.example.com" waits for GET /release. GET /count?name=N gives how many
# lookups of N arrived. GET /echo answers its raw query, GET /empty an empty
# body, GET /missing 404. POST /post answers JSON of the raw body and two
# header fields, POST /text a body that is not JSON. Ends on SIGTERM.
import json
import signal
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ANSWERS = {
    "two.example.com": '["192.0.2.1","192.0.2.2"]',
    "one.example.com": '["192.0.2.7"]',
    "empty.example.com": "[]",
    "six.example.com": '["2001:db8::1"]',
    "mixed.example.com": '["192.0.2.9", "cname.example.com.", "2001:db8::2", "192.0.2.10"]',
    "bare.example.com": "[192.0.2.11]",
    "hold.example.com": '["192.0.2.3"]',
}
released = threading.Event()
counts = {}
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, ctype="text/plain"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if url.path == "/resolve":
            name = query.get("name", [""])[0]
            with lock:
                counts[name] = counts.get(name, 0) + 1
            if query.get("type") != ["1"] or query.get("short") != ["1"]:
                return self.answer(400, "bad query")
            if name == "hold.example.com":
                released.wait(30)
            if name not in ANSWERS:
                return self.answer(404, "no such name")
            return self.answer(200, ANSWERS[name], "application/json")
        if url.path == "/release":
            released.set()
            return self.answer(200, "released")
        if url.path == "/count":
            with lock:
                return self.answer(200, str(counts.get(query.get("name", [""])[0], 0)))
        if url.path == "/echo":
            return self.answer(200, url.query)
        if url.path == "/empty":
            return self.answer(200, "")
        return self.answer(404, "missing")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8")
        if self.path == "/post":
            return self.answer(200, json.dumps({"body": body, "type": self.headers.get("Content-Type"),
                                                "token": self.headers.get("X-Token")}), "application/json")
        if self.path == "/text":
            return self.answer(200, "plain words")
        return self.answer(404, "missing")


def main():
    port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *a: threading.Thread(target=server.shutdown).start())
    server.serve_forever()


main()
