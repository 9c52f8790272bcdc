#!/usr/bin/env python3
"""The web servers of the browser test.

    browser_web_server.py LOG PAGE_ADDRESS:PORT SITE_ADDRESS

PAGE_ADDRESS serves the page the browser keeps open: twice a second it fetches
http://site.test/keep (a connection kept alive), http://site.test:8080/fresh (the server
closes each connection: every fetch is a new one; another port, so that the browser never
mixes these with the kept one) and http://other.test/keep (another site on the same
address). SITE_ADDRESS answers them on ports 80 and 8080, and writes one line per request
to LOG: "<unix time> <Host> <path> <client port>". Prints "ready" once all listen.
"""
import http.server
import sys
import threading
import time

PAGE = b"""<!doctype html><title>open tab</title><script>
function ask(url) { fetch(url, {mode: 'no-cors', cache: 'no-store'}).catch(() => {}); }
setInterval(() => {
  ask('http://site.test/keep'); ask('http://site.test:8080/fresh'); ask('http://other.test/keep');
}, 500);
</script>"""

log_path = sys.argv[1]
log_lock = threading.Lock()


class Site(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0]
        with log_lock, open(log_path, "a") as log:
            log.write(f"{time.time():.3f} {host} {self.path} {self.client_address[1]}\n")
        body = b"ok"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Cache-Control", "no-store")
        if self.path == "/fresh":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Keep-Alive", "timeout=300")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def serve(handler, where):
    address, port = where.rsplit(":", 1)
    server = http.server.ThreadingHTTPServer((address, int(port)), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()


serve(Page, sys.argv[2])
serve(Site, sys.argv[3] + ":80")
serve(Site, sys.argv[3] + ":8080")
print("ready", flush=True)
threading.Event().wait()
