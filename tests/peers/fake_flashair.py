#!/usr/bin/python3
"""A fake FlashAir card for tests: serves a real folder on 127.0.0.1 the way the card does.

A folder's page is HTML whose script builds `wlansd` from the folder's entries (FAT date and
time from the modification times, local time), in one of three notations: "indexed"
(wlansd[N]="dir,name,size,attr,date,time"), "push" (wlansd.push("...")) or "object"
(wlansd.push({"r_uri":...})). Files are served with Content-Length (or without, when
scripted); "thumbnail.cgi?PATH" answers a 160x120 JPEG of the file made by ImageMagick's
`convert`. Only GET is accepted. Faults are scripted in a JSON control file read at every
request: {"status": {path: code}, "slow": {path: seconds}, "truncate": {path: bytes},
"nolength": [path]} (path as decoded, thumbnails as "/thumbnail.cgi?PATH"). Every raw
request line is appended to the journal; a slow answer also journals "half KEY" once its first
half is out and "sent KEY" (or "dropped KEY" when the client had gone) once it ended.

Usage: fake_flashair.py ROOT PORTFILE JOURNAL CONTROL NOTATION
"""
import http.server
import json
import os
import shutil
import socketserver
import subprocess
import sys
import time
import urllib.parse

ROOT, PORT_FILE, JOURNAL, CONTROL, NOTATION = sys.argv[1:6]


def control():
    try:
        with open(CONTROL, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def fat_fields(mtime):
    t = time.localtime(mtime)
    date = ((max(t.tm_year, 1980) - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    clock = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)
    return date, clock


def js_string(text):
    out = []
    for ch in text:
        if ch in "\\\"'":
            out.append("\\" + ch)
        elif ord(ch) < 0x20 or ch in "\u2028\u2029<>&":
            out.append("\\u%04x" % ord(ch))
        elif ord(ch) > 0x7e:
            out.append("\\u{%x}" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def page(folder, local):
    card_dir = folder.rstrip("/")
    lines = ["<html><head><script type=\"text/javascript\">", "wlansd = new Array();"]
    names = sorted(os.listdir(local))
    for i, name in enumerate(names):
        st = os.lstat(os.path.join(local, name))
        is_dir = os.path.isdir(os.path.join(local, name))
        attr = 16 if is_dir else 32
        size = 0 if is_dir else st.st_size
        date, clock = fat_fields(st.st_mtime)
        if NOTATION == "object":
            lines.append("wlansd.push({\"r_uri\":%s, \"fname\":%s, \"fsize\":%d, \"attr\":%d, "
                         "\"fdate\":%d, \"ftime\":%d});" % (js_string(card_dir), js_string(name),
                                                            size, attr, date, clock))
            continue
        entry = "%s,%s,%d,%d,%d,%d" % (card_dir, name, size, attr, date, clock)
        if NOTATION == "push":
            lines.append("wlansd.push(%s);" % js_string(entry))
        else:
            lines.append("wlansd[%d]=%s;" % (i, js_string(entry)))
    lines += ["</script></head><body>FlashAir</body></html>", ""]
    return "\n".join(lines).encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def journal(self, line=None):
        with open(JOURNAL, "a", encoding="utf-8", errors="surrogateescape") as f:
            f.write((self.requestline if line is None else line) + "\n")

    def refuse(self):
        self.journal()
        self.send_response(405)
        self.send_header("Allow", "GET")
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_POST = do_PUT = do_DELETE = do_HEAD = do_MKCOL = do_MOVE = do_COPY = do_PROPFIND = refuse

    def answer(self, key, status, body, content_type):
        ctl = control()
        status = int(ctl.get("status", {}).get(key, status))
        if status != 200:
            body = b"<html>error %d</html>" % status
        send = body
        truncate = ctl.get("truncate", {}).get(key)
        if truncate is not None:
            send = body[: int(truncate)]
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if key in ctl.get("nolength", []):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        slow = float(ctl.get("slow", {}).get(key, 0))
        if slow > 0:
            half = len(send) // 2
            self.wfile.write(send[:half])
            self.wfile.flush()
            self.journal("half " + key)
            time.sleep(slow)
            try:
                self.wfile.write(send[half:])
                self.wfile.flush()
            except OSError:
                self.close_connection = True
                self.journal("dropped " + key)
                return
            self.journal("sent " + key)
        else:
            self.wfile.write(send)
            self.wfile.flush()
        if truncate is not None:
            self.close_connection = True

    def do_GET(self):
        self.journal()
        parsed = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parsed.path, errors="surrogateescape")
        if path == "/thumbnail.cgi":
            target = urllib.parse.unquote(parsed.query, errors="surrogateescape")
            local = os.path.join(ROOT, target.lstrip("/"))
            key = "/thumbnail.cgi?" + target
            if not os.path.isfile(local):
                return self.answer(key, 404, b"", "text/html")
            jpeg = subprocess.run(["convert", local, "-resize", "160x120!", "jpeg:-"],
                                  capture_output=True, check=False).stdout
            return self.answer(key, 200, jpeg, "image/jpeg")
        local = os.path.join(ROOT, path.lstrip("/"))
        if os.path.isdir(local):
            return self.answer(path, 200, page(path, local), "text/html")
        if os.path.isfile(local):
            ctl = control()
            scripted = any(path in ctl.get(k, {}) for k in ("status", "slow", "truncate", "nolength"))
            with open(local, "rb") as f:
                if scripted:
                    return self.answer(path, 200, f.read(), "application/octet-stream")
                # Large files stream as they are read.
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(os.fstat(f.fileno()).st_size))
                self.end_headers()
                shutil.copyfileobj(f, self.wfile, 1 << 20)
                return None
        return self.answer(path, 404, b"", "text/html")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    with open(PORT_FILE + ".tmp", "w", encoding="ascii") as f:
        f.write(str(server.server_address[1]))
    os.rename(PORT_FILE + ".tmp", PORT_FILE)
    server.serve_forever()


main()
