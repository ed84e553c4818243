"""A stand-in for the Box API 2.0 on 127.0.0.1, backed by a folder.

Usage: fake_box.py PORT ROOT JOURNAL [CLIENT_ID]

PORT 0 takes a free port; the port is printed as the first line ("port N"). The API host is
"/", the upload host "/api"; both are this server. Only the endpoints the client uses are
served, with their documented shapes; everything else is 404. Object ids are the inode
numbers of the served folder's entries; the root folder is "0".

Protocol checks: a Bearer token issued by oauth2/token is needed on every 2.0 call (not on
the download address a content request redirects to); oauth2/token checks the client id and
secret ("secret"), the code and its redirect_uri; refresh tokens are good once (each refresh
answers a new one); a multipart upload whose attributes come after the file is refused with
400 metadata_after_file_contents; upload-session parts and the commit carry SHA-1 digests; a
new version sent with If-Match is refused with 412 precondition_failed unless the file's etag
(which changes with every change of the file) still matches; an upload whose body ends
before its Content-Length keeps nothing and gets no answer.

Scripting: POST /__script with a JSON object:
  {"faults": [{"path": "/2.0/folders/0/items", "status": 429, "retry_after": 1, "times": 1,
               "drop": false, "slow": 0.0, "delay": 0.0}],
   ("delay": an API call is journaled, then answered that many seconds later;
    "until_new_token": true holds the answer, a 401 included, until a request came with an
    access token issued after the fault was scripted, at most 30 seconds)
   "expire_tokens": true,      every access token issued so far answers 401 from now on
   "refuse_refresh": true,     refresh grants answer 400 invalid_grant
   "page_size": 2,             folder listing pages
   "part_size": 1024,          upload-session part size
   "deny": true,               authorize answers error=access_denied
   "extra_entries": [{...}]}   raw entries added to every listing (hostile names, web links)
Every request is written to JOURNAL as one JSON line: method, path, query, arg (the JSON
body or the upload attributes), size of the body, and whether a token was sent.
"""
import base64
import hashlib
import http.server
import json
import mmap
import os
import shutil
import socketserver
import sys
import tempfile
import threading
import time
import urllib.parse

PORT, ROOT, JOURNAL = int(sys.argv[1]), sys.argv[2], sys.argv[3]
CLIENT_ID = sys.argv[4] if len(sys.argv) > 4 else "testclient"
CLIENT_SECRET = "secret"
LOCK = threading.Lock()
# Notified whenever an access token is seen on an authorized request.
TOKEN_USED = threading.Condition(LOCK)
# How long a held request waits for the client's next one: a guard against a hang only (as the
# tests' kGuardMs), never a bound on how long the client may take.
GUARD_SECONDS = 600
STATE = {
    "faults": [], "tokens": set(), "expired": set(), "refresh": set(), "codes": {},
    "refuse_refresh": False, "page_size": 1000, "part_size": 8 * 1024 * 1024, "sessions": {},
    "counter": 0, "deny": False, "extra_entries": [], "used": set(),
}
SCRATCH = os.path.join(os.path.dirname(ROOT.rstrip("/")), "fake-box-scratch")
os.makedirs(SCRATCH, exist_ok=True)


def next_id(prefix):
    with LOCK:
        STATE["counter"] += 1
        return "%s-%d" % (prefix, STATE["counter"])


def id_of(full):
    return "0" if os.path.realpath(full) == os.path.realpath(ROOT) else str(os.stat(full).st_ino)


def find(object_id, kind=None):
    """The path of an object id, or None."""
    if object_id == "0":
        return ROOT if kind in (None, "folder") else None
    for folder, dirs, files in os.walk(ROOT):
        for name in dirs + files:
            full = os.path.join(folder, name)
            if os.path.islink(full):
                continue
            if str(os.lstat(full).st_ino) == object_id:
                if kind == "folder" and not os.path.isdir(full):
                    return None
                if kind == "file" and not os.path.isfile(full):
                    return None
                return full
    return None


def stamp(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S-00:00", time.gmtime(int(seconds)))


def item(full):
    st = os.stat(full)
    name = "All Files" if id_of(full) == "0" else os.path.basename(full)
    if os.path.isdir(full):
        return {"type": "folder", "id": id_of(full), "name": name, "size": 0, "modified_at": stamp(st.st_mtime)}
    return {"type": "file", "id": id_of(full), "name": name, "size": st.st_size,
            "modified_at": stamp(st.st_mtime), "etag": etag_of(st)}


def etag_of(st):
    """A file's version: any change of its content or dates makes another one."""
    return "%x-%x" % (st.st_ctime_ns, st.st_size)


class Failure(Exception):
    def __init__(self, status, code, conflict=None):
        super().__init__(code)
        self.status, self.code, self.conflict = status, code, conflict


def not_found():
    return Failure(404, "not_found")


def valid_name(name):
    return isinstance(name, str) and name not in ("", ".", "..") and "/" not in name and "\0" not in name


def conflict_check(folder, name):
    target = os.path.join(folder, name)
    if os.path.lexists(target):
        raise Failure(409, "item_name_in_use", item(target))
    return target


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An answer goes out as its head and then its body: without this the body would wait for
    # the client's delayed acknowledgement of the head on a kept connection (some 40 ms).
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    # ---- plumbing
    def send_json(self, status, value, headers=None):
        body = json.dumps(value).encode() if value is not None else b""
        self.send_response(status)
        if value is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def body_length(self):
        return int(self.headers.get("Content-Length") or 0)

    def read_body(self):
        return self.rfile.read(self.body_length()) if self.body_length() else b""

    def read_body_to(self, target):
        left = self.body_length()
        total = 0
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk:
                break
            target.write(chunk)
            left -= len(chunk)
            total += len(chunk)
        return total

    def journal(self, arg, size, query=None):
        entry = {"method": self.command, "path": self.path.split("?")[0], "arg": arg, "size": size,
                 "token": bool(self.headers.get("Authorization"))}
        if query:
            entry["query"] = query
        if self.headers.get("If-Match") is not None:
            entry["if_match"] = self.headers.get("If-Match")
        with LOCK:
            with open(JOURNAL, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def fault_for(self, path):
        with LOCK:
            for fault in STATE["faults"]:
                if fault.get("path") == path and fault.get("times", 1) > 0 and \
                        fault.get("method", self.command) == self.command:
                    fault["times"] = fault.get("times", 1) - 1
                    return dict(fault)
        return None

    def authorized(self):
        auth = self.headers.get("Authorization", "")
        token = auth[7:] if auth.startswith("Bearer ") else ""
        with LOCK:
            ok = token in STATE["tokens"] and token not in STATE["expired"]
            if ok and token not in STATE["used"]:
                STATE["used"].add(token)
                TOKEN_USED.notify_all()
            return ok

    def hold_until_new_token(self, fault):
        with LOCK:
            TOKEN_USED.wait_for(lambda: STATE["used"] - fault["issued"], timeout=GUARD_SECONDS)

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    # ---- dispatch
    def dispatch(self):
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        query = dict(urllib.parse.parse_qsl(parsed.query))
        if path == "/__script":
            script = json.loads(self.read_body() or b"{}")
            with LOCK:
                for fault in script.get("faults", []):
                    fault["issued"] = set(STATE["tokens"])
                STATE["faults"].extend(script.get("faults", []))
                if script.get("expire_tokens"):
                    STATE["expired"] |= STATE["tokens"]
                for key in ("refuse_refresh", "page_size", "part_size", "deny", "extra_entries"):
                    if key in script:
                        STATE[key] = script[key]
            return self.send_json(200, {})
        if path == "/oauth2/authorize" and self.command == "GET":
            self.journal(None, 0, query)
            return self.authorize(query)
        if path in ("/oauth2/token", "/oauth2/revoke") and self.command == "POST":
            return self.oauth(path)
        if path.startswith("/dl/") and self.command == "GET":
            self.journal(None, 0, query)
            return self.download(path[4:], self.fault_for(path))
        fault = self.fault_for(path)
        if fault and fault.get("until_new_token"):
            self.hold_until_new_token(fault)
        if fault and fault.get("status"):
            self.read_body_to(open(os.devnull, "wb"))
            self.journal(None, 0, query)
            headers = {"Retry-After": str(fault["retry_after"])} if "retry_after" in fault else {}
            return self.send_json(fault["status"], {"type": "error", "status": fault["status"],
                                                    "code": fault.get("code", "fault")}, headers)
        if not self.authorized():
            self.read_body_to(open(os.devnull, "wb"))
            self.journal(None, 0, query)
            return self.send_json(401, None, {"WWW-Authenticate": 'Bearer error="invalid_token"'})
        try:
            if path.startswith("/api/2.0/"):
                return self.upload(path[len("/api/2.0/"):], query)
            if path.startswith("/2.0/"):
                body = self.read_body()
                arg = json.loads(body) if body else None
                self.journal(arg, len(body), query)
                if fault and fault.get("delay"):
                    time.sleep(fault["delay"])
                return self.api(path[len("/2.0/"):], query, arg or {}, fault)
            raise Failure(404, "not_found")
        except Failure as failure:
            value = {"type": "error", "status": failure.status, "code": failure.code}
            if failure.conflict is not None:
                value["context_info"] = {"conflicts": failure.conflict}
            self.send_json(failure.status, value)

    # ---- oauth
    def authorize(self, query):
        if query.get("client_id") != CLIENT_ID or query.get("response_type") != "code":
            return self.send_json(400, {"error": "invalid_request"})
        target = query.get("redirect_uri", "")
        with LOCK:
            deny = STATE["deny"]
        if deny:
            params = {"error": "access_denied", "state": query.get("state", "")}
        else:
            code = next_id("code")
            with LOCK:
                STATE["codes"][code] = target
            params = {"code": code, "state": query.get("state", "")}
        self.send_response(302)
        self.send_header("Location", target + "?" + urllib.parse.urlencode(params))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def oauth(self, path):
        body = self.read_body().decode()
        form = dict(urllib.parse.parse_qsl(body))
        self.journal({k: ("…" if k in ("code", "refresh_token", "token", "client_secret") else v)
                      for k, v in form.items()}, len(body))
        if form.get("client_id") != CLIENT_ID or form.get("client_secret") != CLIENT_SECRET:
            return self.send_json(400, {"error": "invalid_client"})
        if path == "/oauth2/revoke":
            with LOCK:
                STATE["tokens"].discard(form.get("token"))
                STATE["refresh"].discard(form.get("token"))
            return self.send_json(200, None)
        grant = form.get("grant_type")
        with LOCK:
            if grant == "authorization_code":
                target = STATE["codes"].pop(form.get("code", ""), None)
                if target is None or target != form.get("redirect_uri"):
                    return self.send_json(400, {"error": "invalid_grant"})
            elif grant == "refresh_token":
                old = form.get("refresh_token", "")
                if STATE["refuse_refresh"] or old not in STATE["refresh"]:
                    return self.send_json(400, {"error": "invalid_grant"})
                # Each refresh token is good once.
                STATE["refresh"].discard(old)
            else:
                return self.send_json(400, {"error": "unsupported_grant_type"})
        access, refresh = next_id("at"), next_id("rt")
        with LOCK:
            STATE["tokens"].add(access)
            STATE["refresh"].add(refresh)
        self.send_json(200, {"access_token": access, "refresh_token": refresh, "expires_in": 3600,
                             "token_type": "bearer", "restricted_to": []})

    # ---- API host
    def api(self, path, query, arg, fault):
        parts = path.split("/")
        method = self.command
        if path == "users/me" and method == "GET":
            return self.send_json(200, {"type": "user", "id": "11446498", "name": "Fake Tester",
                                        "login": "tester@example.org"})
        if len(parts) == 3 and parts[0] == "folders" and parts[2] == "items" and method == "GET":
            folder = find(parts[1], "folder")
            if folder is None:
                raise not_found()
            names = sorted(n for n in os.listdir(folder) if not os.path.islink(os.path.join(folder, n)))
            entries = [item(os.path.join(folder, n)) for n in names]
            with LOCK:
                entries += STATE["extra_entries"]
                size = max(1, int(STATE["page_size"]))
            limit = min(size, int(query.get("limit", "1000")))
            if query.get("usemarker") != "true":
                raise Failure(400, "bad_request")
            start = int(query.get("marker", "m0")[1:] or 0)
            page = entries[start:start + limit]
            answer = {"entries": page, "limit": limit}
            if start + limit < len(entries):
                answer["next_marker"] = "m%d" % (start + limit)
            return self.send_json(200, answer)
        if len(parts) == 3 and parts[0] == "files" and parts[2] == "content" and method == "GET":
            if find(parts[1], "file") is None:
                raise not_found()
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/dl/%s?t=%s" % (PORT_IN_USE, parts[1], next_id("dl")))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if len(parts) == 3 and parts[0] == "files" and parts[2] == "thumbnail.png" and method == "GET":
            if find(parts[1], "file") is None:
                raise not_found()
            size = int(query.get("min_width", "32"))
            if size not in (32, 64):
                raise Failure(400, "bad_request")
            data = png(size)
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return None
        if path == "folders" and method == "POST":
            parent = find(arg.get("parent", {}).get("id", ""), "folder")
            if parent is None:
                raise not_found()
            if not valid_name(arg.get("name")):
                raise Failure(400, "item_name_invalid")
            target = conflict_check(parent, arg["name"])
            os.mkdir(target)
            return self.send_json(201, item(target))
        if len(parts) == 2 and parts[0] in ("files", "folders") and method == "DELETE":
            kind = "folder" if parts[0] == "folders" else "file"
            full = find(parts[1], kind)
            if full is None or full == ROOT:
                raise not_found()
            if kind == "folder":
                if os.listdir(full) and query.get("recursive") != "true":
                    raise Failure(400, "folder_not_empty")
                shutil.rmtree(full)
            else:
                os.remove(full)
            return self.send_json(204, None)
        if len(parts) == 3 and parts[0] in ("files", "folders") and parts[2] == "copy" and method == "POST":
            source = find(parts[1], "folder" if parts[0] == "folders" else "file")
            parent = find(arg.get("parent", {}).get("id", ""), "folder")
            if source is None or parent is None:
                raise not_found()
            name = arg.get("name", os.path.basename(source))
            if not valid_name(name):
                raise Failure(400, "item_name_invalid")
            target = conflict_check(parent, name)
            shutil.copytree(source, target) if os.path.isdir(source) else shutil.copy2(source, target)
            return self.send_json(201, item(target))
        if len(parts) == 2 and parts[0] in ("files", "folders") and method == "PUT":
            source = find(parts[1], "folder" if parts[0] == "folders" else "file")
            if source is None or source == ROOT:
                raise not_found()
            parent = find(arg["parent"]["id"], "folder") if "parent" in arg else os.path.dirname(source)
            if parent is None:
                raise not_found()
            name = arg.get("name", os.path.basename(source))
            if not valid_name(name):
                raise Failure(400, "item_name_invalid")
            target = os.path.join(parent, name)
            if os.path.realpath(target) != os.path.realpath(source):
                conflict_check(parent, name)
                os.rename(source, target)
            return self.send_json(200, item(target))
        raise Failure(404, "not_found")

    def download(self, object_id, fault):
        full = find(object_id, "file")
        if full is None:
            return self.send_json(404, {"type": "error", "status": 404, "code": "not_found"})
        size = os.path.getsize(full)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(full, "rb") as f:
            if fault and fault.get("drop"):
                # Half of the announced body, then the connection goes.
                self.wfile.write(f.read(size // 2))
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                self.wfile.write(chunk)
                if fault and fault.get("slow"):
                    time.sleep(fault["slow"])

    # ---- upload host
    def upload(self, path, query):
        parts = path.split("/")
        if path == "files/upload_sessions" and self.command == "POST":
            arg = json.loads(self.read_body() or b"{}")
            self.journal(arg, 0, query)
            parent = find(arg.get("folder_id", ""), "folder")
            if parent is None:
                raise not_found()
            conflict_check(parent, arg.get("file_name", ""))
            session = next_id("session")
            with LOCK:
                part_size = int(STATE["part_size"])
            staging = os.path.join(SCRATCH, session)
            open(staging, "wb").close()
            with LOCK:
                STATE["sessions"][session] = {"parent": parent, "name": arg["file_name"],
                                              "size": int(arg["file_size"]), "staging": staging,
                                              "part_size": part_size, "parts": []}
            total = (int(arg["file_size"]) + part_size - 1) // part_size
            return self.send_json(201, {"type": "upload_session", "id": session, "part_size": part_size,
                                        "total_parts": total, "num_parts_processed": 0})
        if len(parts) == 3 and parts[:2] == ["files", "upload_sessions"] and self.command == "PUT":
            with LOCK:
                session = STATE["sessions"].get(parts[2])
            data = self.read_body()
            self.journal({"range": self.headers.get("Content-Range"), "digest": self.headers.get("Digest")},
                         len(data), query)
            if session is None:
                raise not_found()
            digest = "sha=" + base64.b64encode(hashlib.sha1(data).digest()).decode()
            if self.headers.get("Digest") != digest:
                raise Failure(412, "precondition_failed")
            unit, _, rest = (self.headers.get("Content-Range") or "").partition(" ")
            span, _, total = rest.partition("/")
            first, _, last = span.partition("-")
            if unit != "bytes" or int(total) != session["size"] or int(last) - int(first) + 1 != len(data):
                raise Failure(416, "range_not_satisfiable")
            if len(data) != session["part_size"] and int(last) + 1 != session["size"]:
                raise Failure(400, "invalid_part_size")
            with open(session["staging"], "r+b") as f:
                f.seek(int(first))
                f.write(data)
            part = {"part_id": "%08X" % (int(first) // session["part_size"]), "offset": int(first),
                    "size": len(data), "sha1": hashlib.sha1(data).hexdigest()}
            with LOCK:
                session["parts"].append(part)
            return self.send_json(200, {"part": part})
        if len(parts) == 4 and parts[:2] == ["files", "upload_sessions"] and parts[3] == "commit" \
                and self.command == "POST":
            arg = json.loads(self.read_body() or b"{}")
            self.journal(arg, 0, query)
            with LOCK:
                session = STATE["sessions"].pop(parts[2], None)
            if session is None:
                raise not_found()
            with open(session["staging"], "rb") as f:
                whole = hashlib.sha1(f.read()).digest()
            if self.headers.get("Digest") != "sha=" + base64.b64encode(whole).decode():
                raise Failure(412, "precondition_failed")
            listed = sorted(p["offset"] for p in arg.get("parts", []))
            if listed != sorted(p["offset"] for p in session["parts"]) or \
                    os.path.getsize(session["staging"]) != session["size"]:
                raise Failure(400, "bad_request")
            target = conflict_check(session["parent"], session["name"])
            os.replace(session["staging"], target)
            self.set_modified(target, arg.get("attributes", {}))
            return self.send_json(201, {"total_count": 1, "entries": [item(target)]})
        if path == "files/content" or (len(parts) == 3 and parts[0] == "files" and parts[2] == "content"):
            if self.command != "POST":
                raise Failure(404, "not_found")
            spooled = self.multipart()
            if spooled is None:
                # A body cut off before its Content-Length: nothing is kept, nothing answered.
                self.close_connection = True
                return None
            attributes, staging, size = spooled
            self.journal(attributes, size, query)
            try:
                if attributes is None:
                    raise Failure(400, "metadata_after_file_contents")
                if path == "files/content":
                    parent = find(attributes.get("parent", {}).get("id", ""), "folder")
                    if parent is None:
                        raise not_found()
                    if not valid_name(attributes.get("name")):
                        raise Failure(400, "item_name_invalid")
                    target = conflict_check(parent, attributes["name"])
                else:
                    target = find(parts[1], "file")
                    if target is None:
                        raise not_found()
                    # A new version of the version the client read, or none.
                    wanted = self.headers.get("If-Match")
                    if wanted is not None and wanted != etag_of(os.stat(target)):
                        raise Failure(412, "precondition_failed")
                    # A new version keeps the file's id.
                    with open(staging, "rb") as source, open(target, "r+b") as out:
                        out.truncate(0)
                        shutil.copyfileobj(source, out, 1 << 20)
                    os.remove(staging)
                if os.path.exists(staging):
                    os.replace(staging, target)
            finally:
                if os.path.exists(staging):
                    os.remove(staging)
            self.set_modified(target, attributes)
            return self.send_json(201, {"total_count": 1, "entries": [item(target)]})
        raise Failure(404, "not_found")

    def set_modified(self, target, attributes):
        text = attributes.get("content_modified_at")
        if not text:
            return
        from datetime import datetime
        stamp_value = datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()
        os.utime(target, (stamp_value, stamp_value))

    def multipart(self):
        """(attributes or None when they come after the file, staging path, file size), or None
        when the body ended before its Content-Length."""
        kind = self.headers.get("Content-Type", "")
        boundary = kind.partition("boundary=")[2].strip('"').encode()
        spool = tempfile.NamedTemporaryFile(dir=SCRATCH, delete=False)
        with spool:
            received = self.read_body_to(spool)
        if received != self.body_length():
            os.remove(spool.name)
            return None
        staging = spool.name + ".file"
        attributes, seen_file, size = None, False, 0
        with open(spool.name, "rb") as f:
            whole = os.path.getsize(spool.name)
            view = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if whole else b""
            marker = b"--" + boundary
            position = view.find(marker) if boundary else -1
            while position >= 0:
                start = position + len(marker)
                if view[start:start + 2] == b"--":
                    break
                header_end = view.find(b"\r\n\r\n", start)
                following = view.find(b"\r\n" + marker, header_end)
                if header_end < 0 or following < 0:
                    break
                headers = bytes(view[start:header_end]).decode("utf-8", "replace")
                body_start = header_end + 4
                if 'name="attributes"' in headers:
                    if not seen_file:
                        attributes = json.loads(bytes(view[body_start:following]))
                elif 'name="file"' in headers:
                    seen_file = True
                    with open(staging, "wb") as out:
                        at = body_start
                        while at < following:
                            chunk = view[at:min(following, at + (1 << 20))]
                            out.write(chunk)
                            at += len(chunk)
                    size = following - body_start
                position = following + 2
            if whole:
                view.close()
        os.remove(spool.name)
        if not os.path.exists(staging):
            open(staging, "wb").close()
        return attributes, staging, size


def png(size):
    import struct
    import zlib
    raw = b"".join(b"\x00" + b"\x20\x40\x80" * size for _ in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) \
        + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    server = Server(("127.0.0.1", PORT), Handler)
    PORT_IN_USE = server.server_address[1]
    print("port %d" % PORT_IN_USE, flush=True)
    server.serve_forever()
