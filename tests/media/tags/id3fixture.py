"""Writes an ID3v2 tag with mutagen for the tag reader tests, or reads one back.

Usage: id3fixture.py FILE.mp3 VERSION(3|4) UNSYNC(0|1) PICTURE.jpg
       id3fixture.py read FILE.mp3    (prints what mutagen reads, as JSON)
       id3fixture.py read-all FILE.mp3...    (the same, one JSON line per file)
"""
import json
import sys

from mutagen.id3 import APIC, ID3, TALB, TCON, TIT2, TPE1, TPOS, TRCK, Encoding
from mutagen.id3._util import BitPaddedInt, unsynch


def reading(path):
    tags = ID3(path)

    def text(frame_id):
        if frame_id not in tags:
            return None
        return str(tags[frame_id].text[0]) if tags[frame_id].text else ""

    pictures = tags.getall("APIC")
    return {
        "title": text("TIT2"),
        "artist": text("TPE1"),
        "album": text("TALB"),
        "genre": tags["TCON"].genres[0] if "TCON" in tags else None,
        "track": text("TRCK"),
        "part": text("TPOS"),
        "picture": pictures[0].data.hex() if pictures else "",
    }


if sys.argv[1] == "read":
    print(json.dumps(reading(sys.argv[2])))
    sys.exit(0)
if sys.argv[1] == "read-all":
    for name in sys.argv[2:]:
        print(json.dumps(reading(name)))
    sys.exit(0)

path, version, unsync, picture = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]

tags = ID3()
tags.add(TIT2(encoding=Encoding.UTF16, text="T\u00eftle \u2603 \U0001F3B5"))
tags.add(TPE1(encoding=Encoding.LATIN1, text="\u00c4rtist"))
tags.add(TALB(encoding=Encoding.UTF8 if version == 4 else Encoding.UTF16, text="Alb\u00fcm"))
tags.add(TCON(encoding=Encoding.LATIN1, text="(17)"))
tags.add(TRCK(encoding=Encoding.LATIN1, text="7/10"))
tags.add(TPOS(encoding=Encoding.LATIN1, text="2/3"))
with open(picture, "rb") as f:
    tags.add(APIC(encoding=Encoding.UTF16, mime="image/jpeg", type=3, desc="\u00c4 cover", data=f.read()))
tags.save(path, v2_version=version)

if unsync:
    with open(path, "rb") as f:
        data = f.read()
    size = BitPaddedInt(data[6:10])
    body = unsynch.encode(data[10:10 + size])
    header = data[:5] + bytes([data[5] | 0x80]) + BitPaddedInt.to_str(len(body), width=4)
    with open(path, "wb") as f:
        f.write(header + body + data[10 + size:])
