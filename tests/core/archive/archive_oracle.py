#!/usr/bin/env python3
"""Test oracle and fixture maker for the archive engine tests.

list KIND ARCHIVE   prints one line per non-folder member: hex(name bytes) size
craft KIND ARCHIVE  writes a hostile archive (see CASES) for the extraction tests
zip64 ARCHIVE SIZE  writes a ZIP64 archive: "big" (SIZE zero bytes, deflated), then "small.txt"
methods ARCHIVE     prints one line per zip member: hex(name bytes) method flags
members ARCHIVE DIR HEXNAME...
                    writes a zip with one member per name (hex of its bytes, in this order; the
                    same name may come twice), then reads each member back and writes its bytes
                    to DIR/INDEX
records ARCHIVE     prints the central directory in local header order, one line per record:
                    hex(name bytes) offset flags method crc compressed-size size
"""
import io
import os
import struct
import subprocess
import sys
import tarfile
import warnings
import zipfile
import zlib


def zip_name_bytes(info):
    if info.flag_bits & 0x800:
        return info.filename.encode("utf-8", "surrogateescape")
    return info.filename.encode("cp437")


def list_zip(path):
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            if info.is_dir():
                continue
            yield zip_name_bytes(info), info.file_size


def list_tar(path):
    if path.endswith(".zst"):
        data = subprocess.run(["zstd", "-dc", path], check=True, stdout=subprocess.PIPE).stdout
        opened = tarfile.open(fileobj=io.BytesIO(data), encoding="utf-8", errors="surrogateescape")
    else:
        opened = tarfile.open(path, encoding="utf-8", errors="surrogateescape")
    with opened as t:
        for m in t.getmembers():
            if m.isdir():
                continue
            yield m.name.encode("utf-8", "surrogateescape"), (m.size if m.isfile() else 0)


def list_7z(path):
    out = subprocess.run(["7z", "l", "-slt", "-ba", "-spd", "--", path], check=True,
                         stdout=subprocess.PIPE, stdin=subprocess.DEVNULL).stdout
    for block in out.split(b"\n\n"):
        fields = {}
        for line in block.split(b"\n"):
            if b" = " in line:
                k, v = line.split(b" = ", 1)
                fields[k] = v
        if b"Path" not in fields or fields.get(b"Folder") == b"+" or fields.get(b"Attributes", b"").startswith(b"D"):
            continue
        yield fields[b"Path"], int(fields.get(b"Size", b"0") or 0)


def list_ar(path):
    names = subprocess.run(["ar", "t", path], check=True, stdout=subprocess.PIPE).stdout.split(b"\n")
    with open(path, "rb") as f:
        data = f.read()
    sizes = {}
    pos = 8
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[:16].rstrip(b" ").rstrip(b"/")
        size = int(header[48:58])
        sizes[name] = size
        pos += 60 + size + (size & 1)
    for n in names:
        if n:
            yield n, sizes[n]


def tar_add(t, name, kind=tarfile.REGTYPE, data=b"", linkname=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = linkname
    info.mode = 0o644
    if kind == tarfile.REGTYPE:
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    else:
        if kind in (tarfile.CHRTYPE, tarfile.BLKTYPE):
            info.devmajor, info.devminor = 1, 3
        t.addfile(info)


def zip_add_link(z, name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (0o120777 << 16)
    z.writestr(info, target)


# Each case: a hostile member list (kind, name, link target or data) plus one safe member.
CASES = {
    "dotdot": [("file", "../evil", b"evil")],
    "absolute": [("file", "/abs/evil", b"evil")],
    "inner-dotdot": [("file", "a/../../evil", b"evil")],
    "abs-link": [("symlink", "l", "OUTSIDE"), ("file", "l/evil", b"evil")],
    "up-link": [("symlink", "l", "../.."), ("file", "l/x", b"evil")],
    "chain-link": [("dir", "d", ""), ("symlink", "d/l1", ".."), ("symlink", "l2", "d/l1/.."), ("file", "l2/evil", b"evil")],
    "hardlink": [("hardlink", "h", "OUTSIDE/victim")],
    "device": [("chr", "dev", "")],
    "planted": [("file", "docs/evil", b"evil")],
    "empty-name": [("file", "", b"nameless")],
    "root-name": [("file", "/", b"root")],
}


def craft(kind, path, case, outside):
    members = CASES[case] + [("file", "safe.txt", b"safe\n")]
    if kind == "tar":
        with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as t:
            for mkind, name, extra in members:
                target = extra.replace("OUTSIDE", outside) if isinstance(extra, str) else ""
                if mkind == "file":
                    tar_add(t, name, data=extra)
                elif mkind == "dir":
                    tar_add(t, name, tarfile.DIRTYPE)
                elif mkind == "symlink":
                    tar_add(t, name, tarfile.SYMTYPE, linkname=target)
                elif mkind == "hardlink":
                    tar_add(t, name, tarfile.LNKTYPE, linkname=target)
                elif mkind == "chr":
                    tar_add(t, name, tarfile.CHRTYPE)
    else:
        with zipfile.ZipFile(path, "w") as z:
            for mkind, name, extra in members:
                if mkind == "file":
                    info = zipfile.ZipInfo(name)
                    z.writestr(info, extra)
                elif mkind == "dir":
                    z.writestr(zipfile.ZipInfo(name + "/"), b"")
                elif mkind == "symlink":
                    zip_add_link(z, name, extra.replace("OUTSIDE", outside))


def crc32_of_zeros(n):
    # The CRC register run over zero bytes is linear in its start value: square the operator
    # of one zero bit up to one byte, then apply its powers by the bits of n.
    def times(mat, vec):
        s, i = 0, 0
        while vec:
            if vec & 1:
                s ^= mat[i]
            vec >>= 1
            i += 1
        return s

    def square(mat):
        return [times(mat, mat[k]) for k in range(32)]

    op = [0xEDB88320] + [1 << k for k in range(31)]
    for _ in range(3):
        op = square(op)
    reg = 0xFFFFFFFF
    while n:
        if n & 1:
            reg = times(op, reg)
        op = square(op)
        n >>= 1
    return reg ^ 0xFFFFFFFF


def write_zip64(path, size):
    # The deflated zeros are made once per chunk: a full flush resets the compressor, so
    # every chunk compresses to the same bytes and the member costs no more than one chunk.
    chunk = 1 << 20
    whole, rest = divmod(size, chunk)
    squeeze = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = squeeze.compress(bytes(chunk)) + squeeze.flush(zlib.Z_FULL_FLUSH)
    tail = squeeze.compress(bytes(rest)) + squeeze.flush(zlib.Z_FINISH)
    crc = crc32_of_zeros(size)
    packed = len(block) * whole + len(tail)
    dostime, dosdate = (3 << 11) | (4 << 5) | 3, ((2026 - 1980) << 9) | (1 << 5) | 2
    small = b"small member\n"
    entries = []
    with open(path, "wb") as f:
        offset = f.tell()
        extra = struct.pack("<HHQQ", 1, 16, size, packed)
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, dostime, dosdate, crc,
                            0xFFFFFFFF, 0xFFFFFFFF, 3, len(extra)) + b"big" + extra)
        for _ in range(whole):
            f.write(block)
        f.write(tail)
        entries.append((b"big", 8, crc, 0xFFFFFFFF, 0xFFFFFFFF, extra, offset))
        offset = f.tell()
        scrc = zlib.crc32(small)
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, dostime, dosdate, scrc,
                            len(small), len(small), 9, 0) + b"small.txt" + small)
        entries.append((b"small.txt", 0, scrc, len(small), len(small), b"", offset))
        cd_start = f.tell()
        for name, method, ecrc, csize, usize, eextra, eoffset in entries:
            f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 45, 45, 0, method,
                                dostime, dosdate, ecrc, csize, usize, len(name), len(eextra), 0, 0,
                                0, 0o100644 << 16, eoffset) + name + eextra)
        cd_end = f.tell()
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(entries), len(entries),
                            cd_end - cd_start, cd_start))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, cd_end, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))


def rar_vint(n):
    out = bytearray()
    while True:
        b, n = n & 0x7F, n >> 7
        out.append(b | 0x80 if n else b)
        if not n:
            return bytes(out)


def write_rar(path, kind):
    # No RAR maker is in Debian main: the blocks are written here after the published
    # layouts. RAR 4: one stored member "a.txt", its "password" flag set for "rar4-encrypted".
    # RAR 5: one stored member "a.txt", with an encryption record for "rar5-encrypted", or an
    # archive encryption header (the headers themselves encrypted) for
    # "rar5-encrypted-headers".
    if kind.startswith("rar4"):
        def block(htype, flags, rest):
            body = struct.pack("<BHH", htype, flags, 7 + len(rest)) + rest
            return struct.pack("<H", zlib.crc32(body) & 0xFFFF) + body
        encrypted = kind == "rar4-encrypted"
        data, name = b"hello\n", b"a.txt"
        member = struct.pack("<IIBIIBBHI", len(data), len(data), 3, zlib.crc32(data) & 0xFFFFFFFF,
                             0x5A8E3100, 29, 0x30, len(name), 0x20) + name
        out = (b"Rar!\x1a\x07\x00" + block(0x73, 0, struct.pack("<HI", 0, 0))
               + block(0x74, 0x8000 | (0x0004 if encrypted else 0), member) + data
               + block(0x7B, 0x4000, b""))
    else:
        def block(body):
            header = rar_vint(len(body)) + body
            return struct.pack("<I", zlib.crc32(header) & 0xFFFFFFFF) + header
        out = b"Rar!\x1a\x07\x01\x00"
        if kind == "rar5-encrypted-headers":
            out += block(rar_vint(4) + rar_vint(0) + rar_vint(0) + rar_vint(1) + bytes([15])
                         + b"S" * 16 + b"C" * 12) + b"\0" * 64
        else:
            data, name = b"hello\n", b"a.txt"
            extra = b""
            if kind == "rar5-encrypted":
                record = (rar_vint(1) + rar_vint(0) + rar_vint(1) + bytes([15]) + b"S" * 16 + b"I" * 16
                          + b"C" * 12)
                extra = rar_vint(len(record)) + record
            body = rar_vint(2) + rar_vint(0x2 | (0x1 if extra else 0))
            if extra:
                body += rar_vint(len(extra))
            body += rar_vint(len(data)) + rar_vint(0x4) + rar_vint(len(data)) + rar_vint(0x20)
            body += struct.pack("<I", zlib.crc32(data) & 0xFFFFFFFF) + rar_vint(0) + rar_vint(0)
            body += rar_vint(len(name)) + name + extra
            out += (block(rar_vint(1) + rar_vint(0) + rar_vint(0)) + block(body) + data
                    + block(rar_vint(5) + rar_vint(0) + rar_vint(0)))
    with open(path, "wb") as f:
        f.write(out)


def weak_password(path, name):
    # A wrong password that the traditional zip encryption's one-byte check lets through:
    # zipfile then fails only on the member's CRC.
    with zipfile.ZipFile(path) as z:
        for i in range(100000):
            password = ("wrong%d" % i).encode()
            try:
                z.read(name, pwd=password)
            except RuntimeError:
                continue
            except zipfile.BadZipFile:
                return password.decode()
    raise SystemExit("no such password")


def main():
    cmd = sys.argv[1]
    if cmd == "list":
        kind, path = sys.argv[2], sys.argv[3]
        lister = {"zip": list_zip, "tar": list_tar, "7z": list_7z, "ar": list_ar}[kind]
        for name, size in lister(path):
            sys.stdout.write("%s %d\n" % (name.hex(), size))
    elif cmd == "craft":
        craft(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    elif cmd == "weakpw":
        print(weak_password(sys.argv[2], sys.argv[3]))
    elif cmd == "rar":
        write_rar(sys.argv[3], sys.argv[2])
    elif cmd == "zip64":
        write_zip64(sys.argv[2], int(sys.argv[3]))
    elif cmd == "methods":
        with zipfile.ZipFile(sys.argv[2]) as z:
            for info in z.infolist():
                print(zip_name_bytes(info).hex(), info.compress_type, info.flag_bits)
    elif cmd == "members":
        path, out, names = sys.argv[2], sys.argv[3], [bytes.fromhex(n) for n in sys.argv[4:]]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # "Duplicate name": that is the point
            with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
                for i, name in enumerate(names):
                    info = zipfile.ZipInfo(name.decode("utf-8"), (2024, 5, 6, 7, 8, 10))
                    z.writestr(info, ("member %d of %s\n" % (i, name.hex())).encode() * (i + 1))
        with zipfile.ZipFile(path) as z:
            for i, info in enumerate(z.infolist()):
                with z.open(info) as member, open(os.path.join(out, str(i)), "wb") as f:
                    f.write(member.read())
    elif cmd == "records":
        with zipfile.ZipFile(sys.argv[2]) as z:
            for i in sorted(z.infolist(), key=lambda i: i.header_offset):
                print(zip_name_bytes(i).hex(), i.header_offset, i.flag_bits, i.compress_type, i.CRC,
                      i.compress_size, i.file_size)
    elif cmd == "cases":
        kind = sys.argv[2]
        for case, members in CASES.items():
            if kind == "zip" and any(m[0] in ("hardlink", "chr") for m in members):
                continue
            print(case)


if __name__ == "__main__":
    main()
