#!/usr/bin/env python3
"""Connections for the cut tests, on port 443 (nothing is sent: the cut looks at addresses
and ports only).

    cut_probe.py serve ADDRESS...
        accepts on each ADDRESS:443 and keeps every connection open; prints "ready".
    cut_probe.py hold LOG NAME=ADDRESS...
        keeps one connection to each ADDRESS:443, as an open tab would: when one ends it
        writes "<unix time> NAME ended" to LOG and connects again to the same address (as
        a browser that keeps names does), writing "<unix time> NAME connected". Prints
        "ready" once each is connected.
"""
import selectors
import socket
import sys
import time


def serve(addresses):
    selector = selectors.DefaultSelector()
    for address in addresses:
        server = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((address, 443))
        server.listen(64)
        selector.register(server, selectors.EVENT_READ, None)
    print("ready", flush=True)
    while True:
        for key, _ in selector.select():
            if key.data is None:
                connection, _ = key.fileobj.accept()
                selector.register(connection, selectors.EVENT_READ, "connection")
                continue
            try:
                data = key.fileobj.recv(4096)
            except OSError:
                data = b""
            if not data:
                selector.unregister(key.fileobj)
                key.fileobj.close()


def hold(log_path, pairs):
    selector = selectors.DefaultSelector()

    def note(text):
        with open(log_path, "a") as log:
            log.write(f"{time.time():.3f} {text}\n")

    def connect(name, address):
        while True:
            try:
                connection = socket.create_connection((address, 443), timeout=5)
                break
            except OSError:
                time.sleep(0.05)
        selector.register(connection, selectors.EVENT_READ, (name, address))
        note(f"{name} connected")

    for pair in pairs:
        connect(*pair.split("=", 1))
    print("ready", flush=True)
    while True:
        for key, _ in selector.select():
            try:
                data = key.fileobj.recv(4096)
            except OSError:
                data = b""
            if not data:
                selector.unregister(key.fileobj)
                key.fileobj.close()
                note(f"{key.data[0]} ended")
                connect(*key.data)


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2:])
    else:
        hold(sys.argv[2], sys.argv[3:])
