#!/usr/bin/env python3
"""Loopback log-upload server for the log archive tests: HTTP or HTTPS (http.server, ssl), every
POST read whole by its Content-Length, its multipart parts split by python3-multipart, answered with
a fixed status (a GET: 404). Each request becomes one JSON line in OUT/requests.jsonl (path, content type, the
declared length, the bytes received, the parts with their raw header text, size and text content);
the file part's bytes go to OUT/upfile-N.

usage: acv_upload_server.py OUT STATUS [CERT KEY]   (prints the port on its first line)
"""
import http.server
import json
import os
import ssl
import sys

import multipart


def split_parts(boundary, body):
    parts = []
    cur = {}
    field = []
    value = []

    def on_part_begin():
        cur.clear()
        cur.update(header=b"", data=b"")

    def on_header_field(data, start, end):
        field.append(data[start:end])

    def on_header_value(data, start, end):
        value.append(data[start:end])

    def on_header_end():
        cur["header"] += b"".join(field) + b": " + b"".join(value) + b"\r\n"
        field.clear()
        value.clear()

    def on_part_data(data, start, end):
        cur["data"] += data[start:end]

    def on_part_end():
        parts.append(dict(cur))

    p = multipart.MultipartParser(boundary, {
        "on_part_begin": on_part_begin, "on_header_field": on_header_field,
        "on_header_value": on_header_value, "on_header_end": on_header_end,
        "on_part_data": on_part_data, "on_part_end": on_part_end})
    p.write(body)
    p.finalize()
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        # The reachability check: an answer that is no success still counts.
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = b""
        while len(body) < n:
            chunk = self.rfile.read(n - len(body))
            if not chunk:
                break
            body += chunk
        ctype = self.headers.get("Content-Type", "")
        boundary = ctype.split("boundary=", 1)[1] if "boundary=" in ctype else ""
        srv = self.server
        srv.count += 1
        rec = {"path": self.path, "contentType": ctype, "declared": n, "received": len(body),
               "endsWith": body[-19:].decode("latin-1"), "parts": []}
        try:
            for part in split_parts(boundary.encode(), body):
                header = part["header"].decode("latin-1")
                entry = {"header": header + "\r\n", "size": len(part["data"])}
                if 'name="upfile"' in header:
                    path = os.path.join(srv.out, "upfile-%d" % srv.count)
                    with open(path, "wb") as f:
                        f.write(part["data"])
                    entry["file"] = path
                else:
                    entry["text"] = part["data"].decode("utf-8", "replace")
                rec["parts"].append(entry)
        except Exception as e:  # a malformed body is recorded, not fatal
            rec["error"] = str(e)
        with open(os.path.join(srv.out, "requests.jsonl"), "a") as f:
            f.write(json.dumps(rec) + "\n")
        self.send_response(srv.status)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()


def main():
    out, status = sys.argv[1], int(sys.argv[2])
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.out, srv.status, srv.count = out, status, 0
    if len(sys.argv) > 4:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[3], sys.argv[4])
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    print(srv.server_address[1], flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
