#!/usr/bin/python3
"""The DNS-over-HTTPS server of the browser tests: HTTP/2 over TLS, as browsers ask it.

    browser_doh_server.py ADDRESS:PORT CERT KEY NAME=IPV4...

Answers GET /dns-query?dns=... and POST /dns-query (RFC 8484) with the sites' real
addresses (so a browser that asks it goes past the hosts file): NAME=IPV4 for type A,
nothing for AAAA, a name server for NS (Firefox confirms its server with an NS question),
and 192.0.2.1, an address no connection reaches, for any other A question (Chromium
probes its server with one). Prints "ready" once it listens; one line per question.
"""
import base64
import socket
import ssl
import struct
import sys
import threading
import urllib.parse

import h2.config
import h2.connection
import h2.events
import h2.exceptions

where, cert, key = sys.argv[1:4]
names = dict(item.lower().split("=", 1) for item in sys.argv[4:])


def question(packet):
    """(name, type, end of the question section)."""
    at, labels = 12, []
    while packet[at]:
        labels.append(packet[at + 1:at + 1 + packet[at]].decode("ascii", "replace"))
        at += 1 + packet[at]
    qtype = struct.unpack("!H", packet[at + 1:at + 3])[0]
    return ".".join(labels).lower(), qtype, at + 5


def encoded(name):
    return b"".join(bytes([len(p)]) + p.encode() for p in name.split(".") if p) + b"\0"


def answer(query):
    name, qtype, end = question(query)
    records, rcode = [], 0
    if qtype == 1:
        address = names.get(name, "192.0.2.1")
        records.append((1, socket.inet_aton(address)))
    elif qtype == 2:
        records.append((2, encoded("ns.doh.test")))
    flags = 0x8180 | rcode  # a response, recursion desired and available
    head = query[:2] + struct.pack("!HHHHH", flags, 1, len(records), 0, 0)
    body = b"".join(b"\xc0\x0c" + struct.pack("!HHIH", t, 1, 60, len(d)) + d for t, d in records)
    print(f"{name} {qtype} -> {len(records)}", flush=True)
    return head + query[12:end] + body


def serve(raw, context):
    try:
        tls = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
    conn.initiate_connection()
    tls.sendall(conn.data_to_send())
    streams = {}
    try:
        while True:
            data = tls.recv(65536)
            if not data:
                break
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    streams[event.stream_id] = [dict(event.headers), b""]
                elif isinstance(event, h2.events.DataReceived):
                    streams[event.stream_id][1] += event.data
                    conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                elif isinstance(event, h2.events.StreamEnded):
                    headers, body = streams.pop(event.stream_id)
                    if headers.get(":method") == "GET":
                        query = urllib.parse.parse_qs(urllib.parse.urlsplit(headers.get(":path", "")).query)
                        text = query.get("dns", [""])[0]
                        body = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
                    reply = answer(body)
                    conn.send_headers(event.stream_id, [(":status", "200"), ("content-type", "application/dns-message"),
                                                        ("content-length", str(len(reply))),
                                                        ("cache-control", "max-age=60")])
                    conn.send_data(event.stream_id, reply, end_stream=True)
            tls.sendall(conn.data_to_send())
    except (OSError, ssl.SSLError, h2.exceptions.ProtocolError, IndexError, struct.error):
        pass
    finally:
        tls.close()


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
context.set_alpn_protocols(["h2"])
address, port = where.rsplit(":", 1)
listener = socket.create_server((address, int(port)))
print("ready", flush=True)
while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client, context), daemon=True).start()
