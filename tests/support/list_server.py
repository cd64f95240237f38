#!/usr/bin/env python3
"""A BBS-list server for the download tests, on 127.0.0.1 only.

Usage: list_server.py PORT_FILE LOG_FILE [CERT KEY]

Binds a free port, writes it to PORT_FILE once it listens, and appends one JSON line per
request to LOG_FILE: {"path": ..., "headers": [[name, value], ...]}. With CERT and KEY it
speaks HTTPS. Runs until it is ended by its process id.

Routes:
  /list            a small dialling list, ETag "v1" and a Last-Modified date; 304 when the
                   request's If-None-Match is "v1"
  /redirect        301 to /list
  /header/NAME     200 with the tag "t-NAME" in a header called NAME (ETag, Etag, etag, X-Etag)
  /cr-tag          200 whose ETag holds a lone carriage return
  /hold            the list once a file named LOG_FILE + ".release" exists
  /missing         404
  /to-file, /to-ftp  301 to a file:// or ftp:// address
  /size/N          N bytes with a Content-Length
  /chunked/N       N bytes, chunked, no length
"""

import http.server
import json
import os
import ssl
import sys
import threading
import time

LIST_BODY = (
    b"; served by list_server.py\r\n"
    b"[Alpha BBS]\r\nConnectionType=Telnet\r\nAddress=alpha.example\r\nPort=2323\r\n"
    b"[Beta BBS]\r\nConnectionType=SSH\r\nAddress=beta.example\r\n"
)
LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def log_request_headers(self):
        entry = {"path": self.path, "headers": [[k, v] for k, v in self.headers.items()]}
        with LOG_LOCK, open(self.server.log_file, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def do_GET(self):
        self.log_request_headers()
        path = self.path
        try:
            if path == "/list":
                if self.headers.get("If-None-Match") == '"v1"':
                    self.send_response(304)
                    self.send_header("ETag", '"v1"')
                    self.end_headers()
                    return
                self.reply(200, LIST_BODY, [("ETag", '"v1"'), ("Last-Modified", "Tue, 05 Mar 2024 07:08:09 GMT")])
            elif path == "/hold":
                release = self.server.log_file + ".release"
                while not os.path.exists(release):
                    time.sleep(0.02)
                self.reply(200, LIST_BODY, [("ETag", '"v1"')])
            elif path == "/redirect":
                self.reply(301, b"moved", [("Location", "/list"), ("ETag", '"from-301"')])
            elif path.startswith("/header/"):
                name = path[len("/header/"):]
                self.reply(200, LIST_BODY, [(name, '"t-' + name + '"')])
            elif path == "/cr-tag":
                self.reply(200, LIST_BODY, [("ETag", '"a\rb"'), ("Last-Modified", "Tue, 05 Mar 2024 07:08:09 GMT")])
            elif path == "/to-file":
                self.reply(301, b"", [("Location", "file:///etc/hostname")])
            elif path == "/to-ftp":
                self.reply(301, b"", [("Location", "ftp://127.0.0.1:1/list")])
            elif path.startswith("/size/"):
                size = int(path[len("/size/"):])
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                self.write_bytes(size, chunked=False)
            elif path.startswith("/chunked/"):
                size = int(path[len("/chunked/"):])
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.write_bytes(size, chunked=True)
            else:
                self.reply(404, b"not here")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def write_bytes(self, size, chunked):
        piece = b"x" * 65536
        left = size
        while left > 0:
            part = piece[: min(left, len(piece))]
            if chunked:
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
            else:
                self.wfile.write(part)
            left -= len(part)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")


def main():
    port_file, log_file = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_file = log_file
    if len(sys.argv) >= 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temp = port_file + ".part"
    with open(temp, "w", encoding="ascii") as out:
        out.write(str(server.server_address[1]))
    os.rename(temp, port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
