#!/usr/bin/python3
"""A proxy in front of a CardDAV server that fails reads on request.

usage: fault_proxy.py FOLDER UPSTREAM

Listens on 127.0.0.1 at a port of the system's choosing and passes each
request to UPSTREAM (http://127.0.0.1:PORT) as it came, login included.
Before each request it reads FOLDER/mode (a missing file is "pass"):

  pass      every request passed on
  failread  every addressbook-multiget REPORT and every GET is answered 503;
            listings and writes are passed on
"""

import http.client
import os
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1]
UPSTREAM = urllib.parse.urlsplit(sys.argv[2])


def mode():
    try:
        with open(os.path.join(FOLDER, "mode")) as f:
            return f.read().strip()
    except FileNotFoundError:
        return "pass"


class Proxy(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_one(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if mode() == "failread" and (self.command == "GET" or b"addressbook-multiget" in body):
            self.send_response(503)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        upstream = http.client.HTTPConnection(UPSTREAM.hostname, UPSTREAM.port, timeout=60)
        headers = {name: value for name, value in self.headers.items() if name.lower() != "host"}
        headers["Host"] = UPSTREAM.netloc
        upstream.request(self.command, self.path, body, headers)
        answer = upstream.getresponse()
        data = answer.read()
        self.send_response(answer.status)
        for name, value in answer.getheaders():
            if name.lower() not in ("transfer-encoding", "content-length", "connection"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        upstream.close()

    do_GET = do_PUT = do_DELETE = do_PROPFIND = do_REPORT = do_OPTIONS = do_MKCOL = handle_one


ThreadingHTTPServer(("127.0.0.1", 0), Proxy).serve_forever()
