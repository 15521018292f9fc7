#!/usr/bin/env python3
"""A minimal GitHub REST host for benchmarks: one pull request (o/r#1) whose
diff is the file given as the first argument; every contents request is 404, the
author has write access. Writes the port it listens on (127.0.0.1 only) to the
file named by the second argument and serves until killed; one request at a
time, and counts them on standard output when stopped. Each reply goes out in one
write with Nagle's algorithm off: a reply split over two writes would wait for the
client's delayed acknowledgement (some 40 ms) on every request after the first on a
connection, which is the host's cost, not the client's.
"""
import json
import signal
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

DIFF = open(sys.argv[1], "rb").read()
PULL = json.dumps({
    "number": 1, "title": "Bench", "body": "A large change.",
    "user": {"login": "alice"},
    "head": {"ref": "feature", "sha": "head1"},
    "base": {"ref": "main", "sha": "base1"},
}).encode()
COUNT = [0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def reply(self, status, body, ctype="application/json"):
        head = (f"HTTP/1.1 {status} {self.responses[status][0]}\r\n"
                f"Content-Type: {ctype}\r\nContent-Length: {len(body)}\r\n\r\n").encode()
        if len(body) < 1 << 20:
            self.wfile.write(head + body)
        else:  # the diff: not copied once more; with Nagle off, two writes cost nothing
            self.wfile.write(head)
            self.wfile.write(body)

    def do_GET(self):
        COUNT[0] += 1
        path = self.path.split("?")[0]
        if path == "/repos/o/r/pulls/1":
            if "diff" in self.headers.get("Accept", ""):
                return self.reply(200, DIFF, "text/plain")
            return self.reply(200, PULL)
        if path.startswith("/repos/o/r/collaborators/"):
            return self.reply(200, b'{"permission":"write","role_name":"write"}')
        return self.reply(404, b'{"message":"Not Found"}')

    def log_message(self, *args):
        pass


def stop(*_):
    print(f"requests: {COUNT[0]}", flush=True)
    sys.exit(0)


signal.signal(signal.SIGTERM, stop)
server = HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[2], "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
