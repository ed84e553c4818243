"""A scripted HTTP server for WebDAV exchange tests.

Usage: webdav_script_peer.py PORT SCRIPT LOG

SCRIPT is a JSON list of rules, read again for every request, so a test may change it while
the server runs. The first rule whose "method" and "path" match (and whose "headers" are all
present with those values) answers with its "status", "headers" and "body" (text); a rule with
"times" answers that many requests only. "content_length" announces another length than the
body's, "close" ends the connection after the answer, and "delay" waits that many seconds
before answering (a server that says nothing); "after" ("METHOD PATH") holds the answer until
such a request has come too (for a minute at most); "drop_after" reads that many bytes of the body and
closes the connection without an answer (a server that goes away mid-upload); "answer_after"
reads that many bytes of the body, answers, and reads no more for "hold" seconds before it
closes (a server that refuses a body part way). "stream" answers with a body made as it is
sent, ended by closing the connection: its "head", then its "item" once for each number from
0 below "count" (each "{i}" in it replaced by the number), then its "tail"; without "count" the
items go on until the client stops reading (or 16 GiB have gone). Without a rule: 404.
Every request goes to LOG as one JSON line: method, path, headers, body (latin-1 text).
"""
import http.server
import json
import socket
import socketserver
import sys
import threading
import time

PORT, SCRIPT, LOG = int(sys.argv[1]), sys.argv[2], sys.argv[3]
LOCK = threading.Lock()
USED = {}
SEEN = set()
ARRIVED = threading.Condition(LOCK)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        rule = self.find_rule()
        cut = None if rule is None else rule.get("drop_after", rule.get("answer_after"))
        if cut is not None:
            length = min(length, cut)
        body = self.rfile.read(length) if length > 0 else b""
        entry = {"method": self.command, "path": self.path,
                 "headers": {k: v for k, v in self.headers.items()},
                 "body": body.decode("latin-1")}
        with LOCK:
            with open(LOG, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
            SEEN.add(self.command + " " + self.path)
            ARRIVED.notify_all()
            if rule is not None and rule.get("after"):
                ARRIVED.wait_for(lambda: rule["after"] in SEEN, timeout=60)
        if rule is not None and rule.get("drop_after") is not None:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if rule is None:
            rule = {"status": 404, "body": ""}
        # A server that took the request and says nothing for a while.
        if rule.get("delay"):
            time.sleep(rule["delay"])
        if rule.get("stream") is not None:
            self.stream(rule)
            return
        out = rule.get("body", "").encode("utf-8")
        self.send_response(rule.get("status", 200))
        for name, value in rule.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(rule.get("content_length", len(out))))
        if rule.get("close"):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(out)
        self.wfile.flush()
        if rule.get("answer_after") is not None:
            time.sleep(rule.get("hold", 0))
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)

    def stream(self, rule):
        spec = rule["stream"]
        self.send_response(rule.get("status", 200))
        for name, value in rule.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        count = spec.get("count")
        item = spec["item"]
        sent, limit, at = 0, 16 << 30, 0
        try:
            self.wfile.write(spec.get("head", "").encode("utf-8"))
            while (count is None or at < count) and sent < limit:
                end = at + 10000 if count is None else min(count, at + 10000)
                chunk = "".join(item.replace("{i}", str(n)) for n in range(at, end)).encode("utf-8")
                self.wfile.write(chunk)
                sent += len(chunk)
                at = end
            self.wfile.write(spec.get("tail", "").encode("utf-8"))
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def find_rule(self):
        with LOCK:
            with open(SCRIPT, encoding="utf-8") as f:
                rules = json.load(f)
            rule = None
            for index, candidate in enumerate(rules):
                if candidate.get("method", self.command) != self.command:
                    continue
                if candidate.get("path", self.path) != self.path:
                    continue
                wanted = candidate.get("headers_in", {})
                if any(self.headers.get(k) != v for k, v in wanted.items()):
                    continue
                times = candidate.get("times")
                key = json.dumps(candidate, sort_keys=True) + str(index)
                if times is not None and USED.get(key, 0) >= times:
                    continue
                USED[key] = USED.get(key, 0) + 1
                rule = candidate
                break
        return rule

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.answer
        raise AttributeError(name)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(("127.0.0.1", PORT), Handler).serve_forever()
