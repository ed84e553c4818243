#!/usr/bin/env python3
"""Test oracle and fixture maker for the archive engine tests.

list KIND ARCHIVE   prints one line per non-folder member: hex(name bytes) size
craft KIND ARCHIVE  writes a hostile archive (see CASES) for the extraction tests
"""
import io
import os
import subprocess
import sys
import tarfile
import zipfile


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


def main():
    cmd = sys.argv[1]
    if cmd == "list":
        kind, path = sys.argv[2], sys.argv[3]
        lister = {"zip": list_zip, "tar": list_tar, "7z": list_7z, "ar": list_ar}[kind]
        for name, size in lister(path):
            sys.stdout.write("%s %d\n" % (name.hex(), size))
    elif cmd == "craft":
        craft(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    elif cmd == "cases":
        kind = sys.argv[2]
        for case, members in CASES.items():
            if kind == "zip" and any(m[0] in ("hardlink", "chr") for m in members):
                continue
            print(case)


if __name__ == "__main__":
    main()
