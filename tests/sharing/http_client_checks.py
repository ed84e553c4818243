#!/usr/bin/python3
# An independent HTTP client for the web server's tests, built on Python's http.client.
#
#   http_client_checks.py bodies PORT FOLDER
#       Sends each payload as a form upload, a PUT with Content-Length and a chunked PUT, reads
#       every copy back (whole and by a range) on one kept-alive connection and compares byte for
#       byte; the payloads are also written to FOLDER for the caller to compare with the stored
#       files. A chunked form upload must be refused. Prints one line per mismatch, then "done".
#
#   http_client_checks.py unread PORT RUNS [USER:PASSWORD]
#       Requests whose body the server refuses before reading it, RUNS times per case, each
#       followed on the same connection by a GET of /probe.txt whose body must be "probe". With
#       Expect: 100-continue the body is not sent unless the server asks for it. Prints one line
#       per case: "<case> <good runs> <runs the server closed after the reply> <first failure>";
#       it may close only where the body was not sent. The "-over-limit" cases send a body larger
#       than the server drops before replying (64 MiB), OVER_LIMIT_RUNS times: the whole refusal
#       must arrive while the body is still going out, the server must then close the connection,
#       and a new connection must be served.
import base64
import http.client
import os
import random
import select
import socket
import sys

# A guard against a hang only (as the C++ tests' kGuardMs), never a bound on the work.
TIMEOUT = 600
DRAIN_LIMIT = 64 * 1024 * 1024
OVER_LIMIT_RUNS = 5


def payloads():
    rng = random.Random(29)
    every_byte = bytes(range(256)) * 4
    # Lines that start like the form's boundary ("zb29x") without being it.
    lookalike = b"\r\n--zb29\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n--zb29--\r\n" * 3
    return [
        ("empty.bin", b""),
        ("one.bin", b"\x00"),
        ("bytes.bin", every_byte),
        ("lookalike.bin", lookalike),
        ("block-1.bin", rng.randbytes(65535)),
        ("block.bin", rng.randbytes(65536)),
        ("block+1.bin", rng.randbytes(65537)),
        ("large.bin", rng.randbytes(3 * 1024 * 1024 + 7) + lookalike),
    ]


def multipart(name, content, boundary=b"zb29x"):
    head = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            name.encode() + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n")
    return head + content + b"\r\n--" + boundary + b"--\r\n"


def pieces(data):
    # Irregular chunk sizes, so chunk edges fall anywhere in the content.
    sizes = [1, 7, 4096, 65536, 3, 100000]
    at, i = 0, 0
    while at < len(data):
        n = sizes[i % len(sizes)]
        yield data[at:at + n]
        at += n
        i += 1


def bodies(port, folder, credentials):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    problems = []
    auth = {"Authorization": "Basic " + base64.b64encode(credentials.encode()).decode()}

    def check(what, got, want):
        if got != want:
            problems.append("%s: %r != %r" % (what, got if len(repr(got)) < 200 else "<%d bytes>" % len(got),
                                               want if len(repr(want)) < 200 else "<%d bytes>" % len(want)))

    def request(method, path, body=None, headers=None, **kw):
        conn.request(method, path, body=body, headers=dict(headers or {}, **auth), **kw)
        r = conn.getresponse()
        return r.status, r.read(), r

    for name, content in payloads():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
        body = multipart("post-" + name, content)
        status, reply, _ = request("POST", "/upload?dir=/", body,
                                   {"Content-Type": "multipart/form-data; boundary=zb29x"})
        check("POST " + name, status, 200)
        status, _, _ = request("PUT", "/put-" + name, content)
        check("PUT " + name, status, 201)
        status, _, _ = request("PUT", "/chunked-" + name, pieces(content),
                               {"Content-Type": "application/octet-stream"}, encode_chunked=True)
        check("chunked PUT " + name, status, 201)
        for copy in ("post-", "put-", "chunked-"):
            status, got, r = request("GET", "/" + copy + name)
            check("GET " + copy + name + " status", status, 200)
            check("GET " + copy + name, got, content)
            check("GET " + copy + name + " length", r.getheader("Content-Length"), str(len(content)))
            if len(content) > 10:
                first, last = len(content) // 3, len(content) // 3 * 2
                status, got, _ = request("GET", "/" + copy + name, headers={"Range": "bytes=%d-%d" % (first, last)})
                check("range " + copy + name + " status", status, 206)
                check("range " + copy + name, got, content[first:last + 1])
    # A form upload must say its length: a chunked one is refused and stores nothing.
    status, _, r = request("POST", "/upload?dir=/", pieces(multipart("chunked-post.bin", b"abc")),
                           {"Content-Type": "multipart/form-data; boundary=zb29x"}, encode_chunked=True)
    check("chunked POST", status, 400)
    status, _, _ = request("GET", "/chunked-post.bin")
    check("chunked POST stored", status, 404)
    for p in problems:
        print(p)
    print("done")


def read_reply(data):
    """(status, headers, body) of one whole reply at the start of data, else None."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return None
    lines = data[:end].decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if "content-length" not in headers:
        raise AssertionError("reply without Content-Length: %r" % lines)
    length = int(headers["content-length"])
    if len(data) < end + 4 + length:
        return None
    return status, headers, data[end + 4:end + 4 + length]


def over_limit(port, method, path, headers, want, auth):
    """One request with a body beyond the drain limit, sent while the reply is read; raises on
    a fault."""
    size = DRAIN_LIMIT + 16 * 1024 * 1024
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    try:
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n" % (method, path, port, size)
        head += "".join("%s: %s\r\n" % kv for kv in headers.items()) + "\r\n"
        sock.sendall(head.encode())
        sock.setblocking(False)
        block = bytes(1024 * 1024)
        sent, sending, received, ended = 0, True, b"", False
        while not ended:
            readable, writable, _ = select.select([sock], [sock] if sending else [], [], TIMEOUT)
            if not readable and not writable:
                raise AssertionError("no reply after %d body bytes (%d received)" % (sent, len(received)))
            if readable:
                try:
                    data = sock.recv(65536)
                except BlockingIOError:
                    data = None
                except ConnectionResetError:
                    raise AssertionError("reset after %d reply bytes, %d body bytes sent" % (len(received), sent))
                if data == b"":
                    ended = True
                elif data:
                    received += data
                    # A client stops sending once the refusal has come.
                    if read_reply(received):
                        sending = False
            if writable and sending:
                try:
                    sent += sock.send(block[:min(len(block), size - sent)])
                except BlockingIOError:
                    pass
                except (BrokenPipeError, ConnectionResetError):
                    sending = False
                if sent >= size:
                    sending = False
        reply = read_reply(received)
        if reply is None:
            raise AssertionError("cut-off reply after %d body bytes: %r" % (sent, received[:200]))
        status, reply_headers, body = reply
        if status != want:
            raise AssertionError("status %d" % status)
        if sent <= DRAIN_LIMIT:
            raise AssertionError("the reply came after only %d body bytes" % sent)
        if reply_headers.get("connection", "").lower() != "close":
            raise AssertionError("reply without Connection: close: %r" % reply_headers)
        if len(received) != len(body) + received.find(b"\r\n\r\n") + 4:
            raise AssertionError("bytes after the reply")
    finally:
        sock.close()
    # The server serves the next connection.
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
    conn.request("GET", "/probe.txt", headers=auth)
    r = conn.getresponse()
    got = r.read()
    conn.close()
    if r.status != 200 or got != b"probe":
        raise AssertionError("next request: %d %r" % (r.status, got[:80]))


def unread(port, runs, credentials):
    big = bytes(10 * 1024 * 1024)
    auth = {}
    if credentials:
        auth = {"Authorization": "Basic " + base64.b64encode(credentials.encode()).decode()}
    form = {"Content-Type": "multipart/form-data; boundary=zb29"}
    # (case, method, path, headers, chunked body, expected status); with a login the requests go
    # without credentials and are refused by it, without one every change is refused.
    if credentials:
        cases = [
            ("401-put", "PUT", "/new.bin", {}, False, 401),
            ("401-put-expect", "PUT", "/new.bin", {"Expect": "100-continue"}, False, 401),
            ("401-form", "POST", "/upload?dir=/", form, False, 401),
            ("401-form-expect", "POST", "/upload?dir=/", dict(form, Expect="100-continue"), False, 401),
        ]
        over_limit_cases = [("401-put-over-limit", "PUT", "/new.bin", {}, 401)]
    else:
        cases = [
            ("403-put", "PUT", "/f.bin", {}, False, 403),
            ("403-put-expect", "PUT", "/f.bin", {"Expect": "100-continue"}, False, 403),
            ("403-chunked", "PUT", "/f.bin", {}, True, 403),
            ("403-chunked-expect", "PUT", "/f.bin", {"Expect": "100-continue"}, True, 403),
            ("403-form", "POST", "/upload?dir=/", form, False, 403),
        ]
        over_limit_cases = [("403-put-over-limit", "PUT", "/f.bin", {}, 403)]
    for case, method, path, headers, chunked, want in cases:
        good, closed, failure = 0, 0, ""
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
        for run in range(runs):
            watch = None
            try:
                expect = headers.get("Expect") == "100-continue"
                conn.putrequest(method, path, skip_accept_encoding=True)
                if chunked:
                    conn.putheader("Transfer-Encoding", "chunked")
                else:
                    conn.putheader("Content-Length", str(len(big)))
                for k, v in headers.items():
                    conn.putheader(k, v)
                conn.endheaders()
                sock = conn.sock
                watch = sock.dup()
                if not expect:
                    if chunked:
                        for piece in pieces(big):
                            conn.send(b"%x\r\n" % len(piece) + piece + b"\r\n")
                        conn.send(b"0\r\n\r\n")
                    else:
                        conn.send(big)
                # http.client passes over a "100 Continue" without telling; the server must not
                # send one for a refused body, or this wait ends in the time-out.
                r = conn.getresponse()
                body = r.read()
                length = r.getheader("Content-Length")
                if r.status != want:
                    raise AssertionError("status %d" % r.status)
                if length is None or int(length) != len(body):
                    raise AssertionError("reply body %r (Content-Length %s)" % (body[:80], length))
                closing = r.will_close
                reply_headers = r.getheaders()
                if closing:
                    if not expect:
                        raise AssertionError("closed although the whole body was sent")
                    # The server said it closes: it must, without waiting for the body, which
                    # this side never sends (a server waiting for it keeps this read until the guard).
                    watch.settimeout(TIMEOUT)
                    if watch.recv(1) != b"":
                        raise AssertionError("bytes after a closing reply")
                    conn.close()
                    closed += 1
                # The next request on the connection (a new one only when the server closed).
                conn.request("GET", "/probe.txt", headers=auth)
                r = conn.getresponse()
                got = r.read()
                if r.status != 200 or got != b"probe":
                    raise AssertionError("next request: %d %r" % (r.status, got[:80]))
                if not closing and conn.sock is not sock:
                    raise AssertionError("connection replaced after %r" % (reply_headers,))
                good += 1
            except (AssertionError, OSError, http.client.HTTPException) as e:
                if not failure:
                    failure = "run %d: %s: %s" % (run, type(e).__name__, e)
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
            finally:
                if watch is not None:
                    watch.close()
        conn.close()
        print(case, good, closed, failure.replace("\n", " ") or "-")
        sys.stdout.flush()
    for case, method, path, headers, want in over_limit_cases:
        good, failure = 0, ""
        for run in range(OVER_LIMIT_RUNS):
            try:
                over_limit(port, method, path, headers, want, auth)
                good += 1
            except (AssertionError, OSError, http.client.HTTPException) as e:
                if not failure:
                    failure = "run %d: %s: %s" % (run, type(e).__name__, e)
        print(case, good, good, failure.replace("\n", " ") or "-")
        sys.stdout.flush()


def main():
    if sys.argv[1] == "bodies":
        bodies(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "unread":
        unread(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] if len(sys.argv) > 4 else None)
    else:
        sys.exit("unknown check " + sys.argv[1])


if __name__ == "__main__":
    main()
