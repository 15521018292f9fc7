#!/usr/bin/env python3
"""An instantly answering OpenAI-compatible chat endpoint for benchmarks.

Every POST .../chat/completions gets the same small review (or the text of
$FAKE_REVIEW); prints the port it listens on (127.0.0.1 only) and serves until
killed.
"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REVIEW = os.environ.get("FAKE_REVIEW") or json.dumps(
    {"summary": "Looks fine.", "recommendation": "APPROVE", "findings": []})
BODY = json.dumps({
    "id": "bench",
    "model": "bench-model",
    "choices": [{"index": 0, "message": {"role": "assistant", "content": REVIEW}}],
    "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2},
}).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
if len(sys.argv) > 1:
    with open(sys.argv[1], "w") as f:
        f.write(str(server.server_address[1]))
server.serve_forever()
