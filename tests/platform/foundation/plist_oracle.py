"""Independent property-list reader/writer for the codec tests (Python's plistlib).

  plist_oracle.py to-json PLIST      prints the file as tagged JSON
  plist_oracle.py from-json JSON OUT xml|binary
                                      writes the tagged JSON as a property list

Tagged JSON: ["dict", [[key, value], ...]], ["array", [...]], ["str", s], ["int", "n"],
["real", "repr"], ["bool", true], ["date", "seconds since 2001 UTC"], ["data", "hex"],
["uid", "n"]. Numbers travel as text so no precision is lost.
"""
import datetime
import json
import plistlib
import sys

EPOCH = datetime.datetime(2001, 1, 1)


def tag(v):
    if isinstance(v, bool):
        return ["bool", v]
    if isinstance(v, plistlib.UID):
        return ["uid", str(v.data)]
    if isinstance(v, int):
        return ["int", str(v)]
    if isinstance(v, float):
        return ["real", repr(v)]
    if isinstance(v, str):
        return ["str", v]
    if isinstance(v, bytes):
        return ["data", v.hex()]
    if isinstance(v, datetime.datetime):
        return ["date", repr((v - EPOCH).total_seconds())]
    if isinstance(v, list):
        return ["array", [tag(x) for x in v]]
    if isinstance(v, dict):
        return ["dict", [[k, tag(x)] for k, x in v.items()]]
    raise TypeError(type(v))


def untag(t):
    kind, v = t
    if kind == "bool":
        return bool(v)
    if kind == "uid":
        return plistlib.UID(int(v))
    if kind == "int":
        return int(v)
    if kind == "real":
        return float(v)
    if kind == "str":
        return v
    if kind == "data":
        return bytes.fromhex(v)
    if kind == "date":
        return EPOCH + datetime.timedelta(seconds=float(v))
    if kind == "array":
        return [untag(x) for x in v]
    if kind == "dict":
        return {k: untag(x) for k, x in v}
    raise ValueError(kind)


def main():
    if sys.argv[1] == "to-json":
        with open(sys.argv[2], "rb") as f:
            value = plistlib.load(f)
        sys.stdout.write(json.dumps(tag(value)))
    else:
        with open(sys.argv[2]) as f:
            value = untag(json.load(f))
        fmt = plistlib.FMT_BINARY if sys.argv[4] == "binary" else plistlib.FMT_XML
        with open(sys.argv[3], "wb") as f:
            plistlib.dump(value, f, fmt=fmt, sort_keys=False)


main()
