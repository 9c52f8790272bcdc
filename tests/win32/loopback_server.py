#!/usr/bin/env python3
"""A loopback HTTP(S) server for the Windows program's tests under Wine.

    loopback_server.py --root DIR --port-file FILE [--cert CRT --key KEY]

Serves the files under DIR as they are, plus a few scripted answers under /_test/:
  /_test/bytes/N         N bytes of "x" with a Content-Length
  /_test/unannounced/N   N bytes of "x" without one (the end closes the connection)
  /_test/status/N        status N with a short body
  /_test/redirect?to=U   302 to U
  /_test/stall           headers sent, then nothing for a minute
  /_test/trickle         one byte every 200 ms for a minute, announced as 1000 bytes
  /_test/hang            no answer at all for a minute
  /_test/hang/...        the same for any path below it (a server that hangs as a whole)
Writes the port it listens on into FILE once it accepts connections.
"""
import argparse
import http.server
import os
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def send_body(self, status, body, announce=True, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        for name, value in extra:
            self.send_header(name, value)
        if announce:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        try:
            if parts[0] == "_test":
                return self.scripted(parts[1:], urllib.parse.parse_qs(url.query))
            path = os.path.realpath(os.path.join(self.root, urllib.parse.unquote(url.path).lstrip("/")))
            if not path.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(path):
                return self.send_body(404, b"not found")
            with open(path, "rb") as f:
                return self.send_body(200, f.read())
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def scripted(self, parts, query):
        what = parts[0] if parts else ""
        if what == "bytes":
            return self.send_body(200, b"x" * int(parts[1]))
        if what == "unannounced":
            return self.send_body(200, b"x" * int(parts[1]), announce=False)
        if what == "status":
            return self.send_body(int(parts[1]), b"status")
        if what == "redirect":
            return self.send_body(302, b"", extra=[("Location", query["to"][0])])
        if what == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            time.sleep(60)
            return
        if what == "trickle":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            for _ in range(300):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(0.2)
            return
        if what == "hang":
            time.sleep(60)
            return
        return self.send_body(404, b"not found")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up (time limits, refused certificates) are part of the tests.
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=".")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    Handler.root = os.path.realpath(args.root)
    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
