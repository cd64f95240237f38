#!/usr/bin/env python3
"""An HTTPS server for the update checker's tests, on 127.0.0.1 only.

Usage: update_server.py PORT_FILE LOG_FILE ROOT CERT KEY

Binds a free port, writes it to PORT_FILE once it listens, and appends one JSON line per
request to LOG_FILE: {"path": ..., "agent": ...}. Serves the files below ROOT (404 for
anything else) until it is ended by its process id.

Routes besides the files:
  /to-http/NAME   302 to http://127.0.0.1:PORT/NAME
  /to-https/NAME  302 to /NAME on this server
  /big/N          N bytes of a JSON string, never ending in a valid document
"""

import http.server
import json
import os
import ssl
import sys
import threading

LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        entry = {"path": self.path, "agent": self.headers.get("User-Agent", "")}
        with LOG_LOCK, open(self.server.log_file, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")
        port = self.server.server_address[1]
        if self.path.startswith("/to-http/"):
            target = "http://127.0.0.1:%d/%s" % (port, self.path[len("/to-http/"):])
            return self.reply(302, headers=[("Location", target)])
        if self.path.startswith("/to-https/"):
            return self.reply(302, headers=[("Location", "/" + self.path[len("/to-https/"):])])
        if self.path.startswith("/big/"):
            size = int(self.path[len("/big/"):])
            return self.reply(200, b'"' + b"x" * (size - 1))
        name = os.path.normpath(self.path.lstrip("/"))
        path = os.path.join(self.server.root, name)
        if name.startswith("..") or not os.path.isfile(path):
            return self.reply(404, b"not here\n")
        with open(path, "rb") as f:
            body = f.read()
        self.reply(200, body)


def main():
    port_file, log_file, root, cert, key = sys.argv[1:6]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.log_file = log_file
    server.root = root
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
