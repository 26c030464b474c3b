#!/usr/bin/env python3
"""Writes the board-file golden files of this folder from values given here.

The layouts follow the file formats by hand, independently of the client:
JSON in Qt's indented form (4 spaces, keys sorted, "key": value), the digest
over the "Whiteboard" object alone; XML as one line, base64 of MD5 | XML.
Run from any folder; it rewrites the files next to itself.
"""
import base64, hashlib, json, os, struct, zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def f32(points):
    return b"".join(struct.pack("<ff", x, y) for x, y in points)


def png(w, h, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


DOODLE = dict(Type=1, Color=-16777216, Size=2, Pattern=1, Rect=(10000, 20000, 30000, 5000), Offset=(0, 0),
              Data=f32([(0.1, 0.2), (0.15, 0.25), (0.3, 0.2)]))
TEXT = dict(Type=110, Color=-65536, Size=24, Pattern=1, Rect=(5000, 60000, 40000, 8000), Offset=(120, -340),
            Data="Hello 板".encode("utf-8"))
PICTURE = dict(Type=100, Color=-16777216, Size=2, Pattern=1, Rect=(20000, 30000, 16000, 16000), Offset=(0, 0),
               Data=png(8, 8, (220, 20, 20)))


def jel(e):
    return {"Type": e["Type"], "Color": e["Color"], "Size": e["Size"], "Pattern": e["Pattern"],
            "Rect": dict(zip("XYWH", e["Rect"])), "Offset": dict(zip("XY", e["Offset"])),
            "Data": base64.b64encode(e["Data"]).decode()}


def qt_json(obj):
    return (json.dumps(obj, indent=4, sort_keys=True, ensure_ascii=False, separators=(",", ": ")) + "\n").encode()


def digest_text(d):
    return d.split(b"\0")[0].decode("utf-8", errors="replace")


def json_file(elements):
    wb = {"Element": [jel(e) for e in elements]}
    d = hashlib.md5(qt_json(wb)).digest()
    return qt_json({"MD5": digest_text(d), "Whiteboard": wb}), d


def xml_file(elements):
    x = '<?xml version="1.0" encoding="UTF-8"?><Whiteboard>'
    for e in elements:
        x += "<Element>"
        for k in ("Type", "Color", "Size", "Pattern"):
            x += "<%s>%d</%s>" % (k, e[k], k)
        x += "<Rect>" + "".join("<%s>%d</%s>" % (k, v, k) for k, v in zip("XYWH", e["Rect"])) + "</Rect>"
        x += "<Offset>" + "".join("<%s>%d</%s>" % (k, v, k) for k, v in zip("XY", e["Offset"])) + "</Offset>"
        x += "<Data>%s</Data>" % base64.b64encode(e["Data"]).decode()
        x += "</Element>"
    x = (x + "</Whiteboard>\n").encode()
    return base64.b64encode(hashlib.md5(x).digest() + x)


def plain(d):
    # Digest bytes before the first zero that every UTF-8 decoder reads the
    # same way: printable ASCII or lone continuation bytes.
    head = d.split(b"\0")[0]
    return all(0x20 <= b < 0x7f or 0x80 <= b < 0xc0 for b in head) and len(head) > 0


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


# lesson.QorJson: doodle, text, picture; the doodle's "Pattern" is varied
# until the digest text decodes unambiguously.
for p in range(1, 100000):
    data, d = json_file([dict(DOODLE, Pattern=p), TEXT, PICTURE])
    if plain(d):
        write("lesson.QorJson", data)
        print("lesson.QorJson pattern", p, d.hex())
        break
# zero-md5.QorJson: doodle and text; the doodle's "Size" is varied until
# the digest starts with a zero byte (stored as an empty "MD5").
for s in range(1, 100000):
    data, d = json_file([dict(DOODLE, Size=s), TEXT])
    if d[0] == 0:
        write("zero-md5.QorJson", data)
        print("zero-md5.QorJson size", s, d.hex())
        break
write("lesson.QorDoc", xml_file([DOODLE, TEXT]))
write("picture.QorDoc", xml_file([PICTURE]))
