"""A stand-in for the Dropbox API v2 on 127.0.0.1, backed by a folder.

Usage: fake_dropbox.py PORT ROOT JOURNAL [APP_KEY]

PORT 0 takes a free port; the port is printed as the first line ("port N"). The API, content
and authorize addresses are all this server. Only the endpoints the client uses are served,
with their documented shapes; everything else is 404.

Protocol checks: a Bearer token issued by oauth2/token is needed on every /2/ call; a
Dropbox-API-Arg header holding a byte above 0x7E is refused with 400; oauth2/token checks
the PKCE S256 verifier against the challenge given to oauth2/authorize; an upload whose body
ends before its Content-Length keeps nothing and gets no answer.

Scripting: POST /__script with a JSON object:
  {"faults": [{"path": "/2/files/download", "status": 429, "retry_after": 1, "times": 1,
               "drop": false, "slow": 0.0, "delay": 0.0}],
   ("delay": an API call is journaled, then answered that many seconds later)
   "expire_tokens": true,     every access token issued so far answers 401 from now on
   "refuse_refresh": true,    refresh grants answer 400 invalid_grant
   "page_size": 2,            list_folder pages
   "space": {"used": 1, "allocated": 2, "team": false},
   "bare_link_conflict": true, a shared link that exists already is refused without its metadata
                              (the client must list the path's links)
   "extra_entries": [{...}]}  raw entries added to every listing (names no file can have)
Every request is written to JOURNAL as one JSON line: method, path, arg (the decoded
Dropbox-API-Arg or JSON body), query, size of the body, and whether a token was sent.
"""
import base64
import hashlib
import http.server
import json
import os
import shutil
import socketserver
import sys
import threading
import time
import urllib.parse

PORT, ROOT, JOURNAL = int(sys.argv[1]), sys.argv[2], sys.argv[3]
APP_KEY = sys.argv[4] if len(sys.argv) > 4 else "testkey"
LOCK = threading.Lock()
STATE = {
    "faults": [], "tokens": set(), "expired": set(), "refresh": {}, "codes": {},
    "refuse_refresh": False, "page_size": 1000, "cursors": {}, "sessions": {}, "counter": 0,
    "space": {"used": 1024, "allocated": 2147483648, "team": False},
    "links": {}, "bare_link_conflict": False, "extra_entries": [],
}


def next_id(prefix):
    STATE["counter"] += 1
    return "%s-%d" % (prefix, STATE["counter"])


def local_path(path):
    if path in ("", "/"):
        return ROOT
    parts = path.strip("/").split("/")
    if any(p in ("", ".", "..") or "\0" in p for p in parts):
        return None
    return os.path.join(ROOT, *parts)


def rev_of(full):
    st = os.stat(full)
    return "%x%x" % (st.st_mtime_ns, st.st_size)


def metadata(path, full):
    name = os.path.basename(full.rstrip("/")) if path not in ("", "/") else ""
    display = "/" + path.strip("/")
    if os.path.isdir(full):
        return {".tag": "folder", "name": name, "path_display": display,
                "path_lower": display.lower(), "id": "id:" + display}
    st = os.stat(full)
    modified = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(st.st_mtime)))
    return {".tag": "file", "name": name, "path_display": display, "path_lower": display.lower(),
            "id": "id:" + display, "size": st.st_size, "server_modified": modified,
            "client_modified": modified, "rev": rev_of(full)}


class Failure(Exception):
    def __init__(self, status, summary, tag=None):
        super().__init__(summary)
        self.status, self.summary, self.tag = status, summary, tag


def lookup_error(prefix="path"):
    return Failure(409, prefix + "/not_found/.", {".tag": prefix, prefix: {".tag": "not_found"}})


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An answer goes out as its head and then its body: without this the body would wait for
    # the client's delayed acknowledgement of the head on a kept connection (some 40 ms).
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    # ---- plumbing
    def send_json(self, status, value, headers=None):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def send_bytes(self, data_or_file, size, headers, slow=0.0):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        for k, v in headers.items():
            self.send_header(k, v)
        self.end_headers()
        if isinstance(data_or_file, bytes):
            self.wfile.write(data_or_file)
            return
        with open(data_or_file, "rb") as f:
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                self.wfile.write(chunk)
                if slow:
                    time.sleep(slow)

    def read_body_to(self, target):
        """The bytes of the body written to target (fewer than Content-Length when cut off)."""
        length = int(self.headers.get("Content-Length") or 0)
        left = length
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk:
                break
            target.write(chunk)
            left -= len(chunk)
        return length - left

    def cut_off(self, size):
        """Whether the body ended before its Content-Length; the connection is then closed
        without an answer, as the service keeps nothing of such a request."""
        if size == int(self.headers.get("Content-Length") or 0):
            return False
        self.close_connection = True
        return True

    def journal(self, arg, size, query=None):
        entry = {"method": self.command, "path": self.path.split("?")[0], "arg": arg, "size": size,
                 "token": bool(self.headers.get("Authorization"))}
        if query is not None:
            entry["query"] = query
        with LOCK:
            with open(JOURNAL, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def fault_for(self, path):
        with LOCK:
            for fault in STATE["faults"]:
                if fault.get("path") == path and fault.get("times", 1) > 0:
                    fault["times"] = fault.get("times", 1) - 1
                    return dict(fault)
        return None

    # ---- dispatch
    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parsed.query))
        self.journal(None, 0, {k: v for k, v in query.items() if k not in ("code_challenge",)})
        if parsed.path != "/oauth2/authorize":
            return self.send_json(404, {"error": "not found"})
        if query.get("client_id") != APP_KEY or query.get("response_type") != "code" \
                or query.get("code_challenge_method") != "S256" or not query.get("code_challenge"):
            return self.send_json(400, {"error": "invalid_request"})
        target = query.get("redirect_uri", "")
        with LOCK:
            deny = STATE.get("deny")
        if deny:
            params = {"error": "access_denied", "state": query.get("state", "")}
        else:
            code = next_id("code")
            with LOCK:
                STATE["codes"][code] = (query["code_challenge"], target)
            params = {"code": code, "state": query.get("state", "")}
        self.send_response(302)
        self.send_header("Location", target + "?" + urllib.parse.urlencode(params))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        path = self.path.split("?")[0]
        if path == "/__script":
            body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            script = json.loads(body or b"{}")
            with LOCK:
                STATE["faults"].extend(script.get("faults", []))
                if script.get("expire_tokens"):
                    STATE["expired"] |= STATE["tokens"]
                for key in ("refuse_refresh", "page_size", "space", "deny", "bare_link_conflict",
                            "extra_entries"):
                    if key in script:
                        STATE[key] = script[key]
            return self.send_json(200, {})
        if path == "/oauth2/token":
            return self.token()
        arg_header = self.headers.get("Dropbox-API-Arg")
        if arg_header is not None:
            raw = arg_header.encode("latin-1", "replace")
            if any(b > 0x7E for b in raw):
                self.journal(None, 0)
                return self.send_json(400, {"error": "Dropbox-API-Arg must be ASCII"})
            arg = json.loads(arg_header)
        else:
            arg = None
        fault = self.fault_for(path)
        if fault and fault.get("status"):
            self.journal(arg, 0)
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            headers = {"Retry-After": str(fault["retry_after"])} if "retry_after" in fault else {}
            return self.send_json(fault["status"], {"error_summary": fault.get("summary", "fault")}, headers)
        auth = self.headers.get("Authorization", "")
        token = auth[7:] if auth.startswith("Bearer ") else ""
        with LOCK:
            valid = token in STATE["tokens"] and token not in STATE["expired"]
        if not valid:
            self.rfile.read(int(self.headers.get("Content-Length") or 0))
            self.journal(arg, 0)
            return self.send_json(401, {"error_summary": "expired_access_token/",
                                        "error": {".tag": "expired_access_token"}})
        try:
            if path in ("/2/files/upload", "/2/files/upload_session/start",
                        "/2/files/upload_session/append_v2", "/2/files/upload_session/finish"):
                return self.upload(path, arg)
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            if arg is None and body and self.headers.get("Content-Type", "").startswith("application/json"):
                arg = json.loads(body)
            self.journal(arg, len(body))
            if fault and fault.get("delay"):
                time.sleep(fault["delay"])
            self.api(path, arg or {}, fault)
        except Failure as failure:
            value = {"error_summary": failure.summary}
            if failure.tag is not None:
                value["error"] = failure.tag
            self.send_json(failure.status, value)

    # ---- oauth
    def token(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode()
        form = dict(urllib.parse.parse_qsl(body))
        self.journal({k: ("…" if k in ("code", "code_verifier", "refresh_token") else v)
                      for k, v in form.items()}, len(body))
        grant = form.get("grant_type")
        with LOCK:
            if form.get("client_id") != APP_KEY:
                return self.send_json(400, {"error": "invalid_client"})
            if grant == "authorization_code":
                entry = STATE["codes"].pop(form.get("code", ""), None)
                verifier = form.get("code_verifier", "").encode()
                challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
                if not entry or entry[0] != challenge or entry[1] != form.get("redirect_uri"):
                    return self.send_json(400, {"error": "invalid_grant"})
                refresh = next_id("rt")
                STATE["refresh"][refresh] = True
            elif grant == "refresh_token":
                refresh = form.get("refresh_token", "")
                if STATE["refuse_refresh"] or refresh not in STATE["refresh"]:
                    return self.send_json(400, {"error": "invalid_grant"})
            else:
                return self.send_json(400, {"error": "unsupported_grant_type"})
            access = next_id("at")
            STATE["tokens"].add(access)
        answer = {"access_token": access, "token_type": "bearer", "expires_in": 14400,
                  "account_id": "dbid:fake", "uid": "1"}
        if grant == "authorization_code":
            answer["refresh_token"] = refresh
        self.send_json(200, answer)

    # ---- files
    def api(self, path, arg, fault):
        if path == "/2/users/get_current_account":
            return self.send_json(200, {"account_id": "dbid:fake", "email": "tester@example.org",
                                        "name": {"display_name": "Fake Tester"}})
        if path == "/2/users/get_space_usage":
            space = STATE["space"]
            allocation = {".tag": "team", "allocated": space["allocated"], "used": space["used"]} \
                if space.get("team") else {".tag": "individual", "allocated": space["allocated"]}
            return self.send_json(200, {"used": space["used"], "allocation": allocation})
        if path == "/2/auth/token/revoke":
            auth = self.headers.get("Authorization", "")[7:]
            with LOCK:
                STATE["tokens"].discard(auth)
                STATE["refresh"].clear()
            return self.send_json(200, None)
        if path == "/2/files/list_folder":
            full = local_path(arg.get("path", ""))
            if full is None or not os.path.isdir(full):
                raise lookup_error()
            names = sorted(n for n in os.listdir(full) if not os.path.islink(os.path.join(full, n)))
            base = arg.get("path", "").rstrip("/")
            entries = [metadata(base + "/" + n, os.path.join(full, n)) for n in names]
            with LOCK:
                entries += STATE["extra_entries"]
            return self.page(entries)
        if path == "/2/files/list_folder/continue":
            with LOCK:
                entries = STATE["cursors"].pop(arg.get("cursor"), None)
            if entries is None:
                raise Failure(409, "reset/.", {".tag": "reset"})
            return self.page(entries)
        if path == "/2/files/get_metadata":
            full = local_path(arg.get("path", ""))
            if full is None or not os.path.exists(full):
                raise lookup_error()
            return self.send_json(200, metadata(arg["path"], full))
        if path == "/2/files/create_folder_v2":
            full = local_path(arg.get("path", ""))
            if full is None:
                raise Failure(409, "path/malformed_path/.")
            if os.path.exists(full):
                raise Failure(409, "path/conflict/folder/.", {".tag": "path", "path": {".tag": "conflict"}})
            os.makedirs(full)
            return self.send_json(200, {"metadata": metadata(arg["path"], full)})
        if path == "/2/files/delete_v2":
            full = local_path(arg.get("path", ""))
            if full is None or not os.path.exists(full) or full == ROOT:
                raise Failure(409, "path_lookup/not_found/.", {".tag": "path_lookup"})
            meta = metadata(arg["path"], full)
            shutil.rmtree(full) if os.path.isdir(full) else os.remove(full)
            return self.send_json(200, {"metadata": meta})
        if path in ("/2/files/copy_v2", "/2/files/move_v2"):
            source, target = local_path(arg.get("from_path", "")), local_path(arg.get("to_path", ""))
            if source is None or not os.path.exists(source):
                raise Failure(409, "from_lookup/not_found/.")
            if target is None or not os.path.isdir(os.path.dirname(target)):
                raise Failure(409, "to/no_write_permission/.")
            if os.path.exists(target):
                raise Failure(409, "to/conflict/file/.")
            if path.endswith("copy_v2"):
                shutil.copytree(source, target) if os.path.isdir(source) else shutil.copy2(source, target)
            else:
                os.rename(source, target)
            return self.send_json(200, {"metadata": metadata(arg["to_path"], target)})
        if path == "/2/files/download":
            full = local_path(arg.get("path", ""))
            if full is None or not os.path.isfile(full):
                raise lookup_error()
            meta = metadata(arg["path"], full)
            if fault and fault.get("drop"):
                # Half of the announced body, then the connection goes.
                with open(full, "rb") as f:
                    half = f.read(meta["size"] // 2)
                self.send_response(200)
                self.send_header("Content-Length", str(meta["size"]))
                self.send_header("Dropbox-API-Result", json.dumps(meta))
                self.end_headers()
                self.wfile.write(half)
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            return self.send_bytes(full, meta["size"], {"Dropbox-API-Result": json.dumps(meta)},
                                   (fault or {}).get("slow", 0.0))
        if path == "/2/files/get_thumbnail_v2":
            resource = arg.get("resource", {})
            full = local_path(resource.get("path", ""))
            if full is None or not os.path.isfile(full):
                raise lookup_error()
            size = {"w32h32": 32, "w64h64": 64}.get(arg.get("size"), 0)
            if not size:
                raise Failure(400, "bad size")
            return self.send_bytes(png(size), len(png(size)), {})
        if path == "/2/sharing/create_shared_link_with_settings":
            full = local_path(arg.get("path", ""))
            if full is None or full == ROOT or not os.path.exists(full):
                raise Failure(409, "path/not_found/..", {".tag": "path", "path": {".tag": "not_found"}})
            meta = self.link_metadata(arg["path"], full)
            with LOCK:
                exists = meta["path_lower"] in STATE["links"]
                if not exists:
                    STATE["links"][meta["path_lower"]] = meta["url"]
                bare = STATE["bare_link_conflict"]
            if exists:
                conflict = {".tag": "shared_link_already_exists"}
                if not bare:
                    conflict["shared_link_already_exists"] = {".tag": "metadata", "metadata": meta}
                raise Failure(409, "shared_link_already_exists/..", conflict)
            return self.send_json(200, meta)
        if path == "/2/sharing/list_shared_links":
            full = local_path(arg.get("path", ""))
            if full is None or not os.path.exists(full):
                raise Failure(409, "path/not_found/..", {".tag": "path", "path": {".tag": "not_found"}})
            meta = self.link_metadata(arg["path"], full)
            with LOCK:
                known = meta["path_lower"] in STATE["links"]
            return self.send_json(200, {"links": [meta] if known else [], "has_more": False})
        raise Failure(404, "unknown endpoint")

    def link_metadata(self, path, full):
        """The shared link of a path, as the service describes it (one per path, stable)."""
        item = metadata(path, full)
        token = hashlib.sha1(item["path_lower"].encode()).hexdigest()[:15]
        url = "https://www.dropbox.com/%s/%s/%s?dl=0" % (
            "scl/fo" if item[".tag"] == "folder" else "scl/fi", token, urllib.parse.quote(item["name"]))
        return {".tag": item[".tag"], "url": url, "name": item["name"], "path_lower": item["path_lower"],
                "id": item["id"], "link_permissions": {"can_revoke": True,
                                                       "resolved_visibility": {".tag": "public"}}}

    def page(self, entries):
        size = max(1, int(STATE["page_size"]))
        first, rest = entries[:size], entries[size:]
        cursor = next_id("cursor")
        with LOCK:
            if rest:
                STATE["cursors"][cursor] = rest
        self.send_json(200, {"entries": first, "cursor": cursor, "has_more": bool(rest)})

    def upload(self, path, arg):
        if path == "/2/files/upload_session/start":
            session = next_id("session")
            part = os.path.join(ROOT, ".." , os.path.basename(ROOT) + "." + session)
            with open(part, "wb") as f:
                size = self.read_body_to(f)
            if self.cut_off(size):
                os.remove(part)
                return None
            with LOCK:
                STATE["sessions"][session] = (part, size)
            self.journal(arg, size)
            return self.send_json(200, {"session_id": session})
        if path in ("/2/files/upload_session/append_v2", "/2/files/upload_session/finish"):
            cursor = arg.get("cursor", {})
            with LOCK:
                entry = STATE["sessions"].get(cursor.get("session_id"))
            if not entry:
                self.read_body_to(open(os.devnull, "wb"))
                self.journal(arg, 0)
                raise Failure(409, "lookup_failed/not_found/.")
            part, offset = entry
            if cursor.get("offset") != offset:
                self.read_body_to(open(os.devnull, "wb"))
                self.journal(arg, 0)
                raise Failure(409, "lookup_failed/incorrect_offset/.")
            with open(part, "ab") as f:
                size = self.read_body_to(f)
            if self.cut_off(size):
                with open(part, "r+b") as f:
                    f.truncate(offset)
                return None
            self.journal(arg, size)
            with LOCK:
                STATE["sessions"][cursor["session_id"]] = (part, offset + size)
            if path.endswith("append_v2"):
                return self.send_json(200, None)
            with LOCK:
                del STATE["sessions"][cursor["session_id"]]
            return self.commit(arg.get("commit", {}), part)
        staging = os.path.join(os.path.dirname(ROOT), os.path.basename(ROOT) + ".upload-" + next_id("u"))
        with open(staging, "wb") as f:
            size = self.read_body_to(f)
        if self.cut_off(size):
            os.remove(staging)
            return None
        self.journal(arg, size)
        return self.commit(arg, staging)

    def commit(self, arg, staging):
        full = local_path(arg.get("path", ""))
        mode = arg.get("mode", "add")
        tag = mode if isinstance(mode, str) else mode.get(".tag")
        try:
            if full is None or full == ROOT:
                raise Failure(400, "path/malformed_path/.")
            if not os.path.isdir(os.path.dirname(full)):
                os.makedirs(os.path.dirname(full))
            if os.path.exists(full):
                if tag == "add" or os.path.isdir(full):
                    raise Failure(409, "path/conflict/file/.", {".tag": "path", "reason": {".tag": "conflict"}})
                if tag == "update" and rev_of(full) != mode.get("update"):
                    raise Failure(409, "path/conflict/file/.", {".tag": "path", "reason": {".tag": "conflict"}})
            elif tag == "update":
                raise Failure(409, "path/conflict/file/.", {".tag": "path", "reason": {".tag": "conflict"}})
            os.replace(staging, full)
        finally:
            if os.path.exists(staging):
                os.remove(staging)
        if arg.get("client_modified"):
            stamp = time.mktime(time.strptime(arg["client_modified"], "%Y-%m-%dT%H:%M:%SZ")) - time.timezone
            os.utime(full, (stamp, stamp))
        self.send_json(200, metadata(arg["path"], full))


def png(size):
    import struct
    import zlib
    raw = b"".join(b"\x00" + b"\x80\x40\x20" * size for _ in range(size))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) \
        + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    server = Server(("127.0.0.1", PORT), Handler)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()
