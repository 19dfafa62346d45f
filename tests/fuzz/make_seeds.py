#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/ (run once; the files are kept in
the repository, and fuzzing adds its regression cases next to them)."""
import io
import os
import struct
import zipfile

here = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- SLIP: op byte, then chunks (length byte + bytes) ------------------------
def slip(packet):
    out = b"\xc0"
    for b in packet:
        out += {0xC0: b"\xdb\xdc", 0xDB: b"\xdb\xdd"}.get(b, bytes([b]))
    return out + b"\xc0"


def response(op, value, data):
    return bytes([1, op]) + struct.pack("<HI", len(data), value) + data


def chunked(op, *chunks):
    out = bytes([op])
    for c in chunks:
        out += bytes([len(c)]) + c
    return out


sync = slip(response(0x08, 0, b"\x00\x00"))
put("slip", "sync_answer", chunked(0x08, sync))
put("slip", "split_answer", chunked(0x0A, sync[:5], sync[5:], slip(response(0x0A, 0x12345678, b"\x00\x00"))))
put("slip", "escapes", chunked(0x0A, slip(response(0x0A, 0xC0DBC0DB, b"\xc0\xdb\x00\x00"))))
put("slip", "bad_escape", chunked(0x08, b"\xc0\x01\x08\xdb\x01\xc0", sync))
put("slip", "noise_then_answer", chunked(0x08, b"\x55\xaa\x00\xff", b"", sync))
put("slip", "other_op_then_invalid", chunked(0x02, slip(response(0x08, 0, b"\x00\x00")),
                                              slip(response(0x03, 0, b"\x01\x05"))))
put("slip", "failed_status", chunked(0x05, slip(response(0x05, 0, b"\x01\x06"))))

# ---- indexes ------------------------------------------------------------------
put("firmware_index", "two_entries", b'{"firmware": [{"board": "ESP8266", "version": "1.2.0", '
    b'"url": "https://example.invalid/a.zip"}, {"board": "ESP32", "version": "1.2.0-rc1", '
    b'"url": "https://example.invalid/b.bin", "notes": "other members are ignored"}]}')
put("firmware_index", "missing_member", b'{"firmware": [{"board": "ESP8266", "url": "x"}]}')
put("firmware_index", "wrong_types", b'{"firmware": [{"board": 1, "version": null, "url": []}, 5]}')
put("firmware_index", "not_json", b'<html>502 Bad Gateway</html>')
put("firmware_index", "unicode", '{"firmware": [{"board": "Weiche \u00e4\\u00f6\\ud83d\\ude82", '
    '"version": "2", "url": "u"}]}'.encode())
put("support_index", "files", b'{"files": ["https://example.invalid/index.htm", '
    b'"https://example.invalid/config.json"]}')
put("support_index", "wrong", b'{"files": ["a", 2, {"b": 1}]}')
put("support_index", "empty", b'{"files": []}')

# ---- archives -----------------------------------------------------------------
def archive(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


image = bytes([0xE9, 0x03, 0x02, 0x20]) + bytes(range(60))
put("archive", "two_images", archive([("0x0", image), ("0x10000", image * 3)]))
put("archive", "stored_with_readme", archive([("README.txt", b"notes"), ("0x1000", image)], zipfile.ZIP_STORED))
put("archive", "bad_address", archive([("0xZZ", image)]))
put("archive", "plain_image", image)

# ---- mDNS / DNS ---------------------------------------------------------------
def name(text):
    out = b""
    for label in text.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\x00"


def rr(owner, rtype, rdata, ttl=120, flush=False):
    cls = 1 | (0x8000 if flush else 0)
    return owner + struct.pack(">HHIH", rtype, cls, ttl, len(rdata)) + rdata


service = "qd-dcc-1._http._tcp.local."
# Offsets: the header is 12 bytes; the PTR owner name starts there.
ptr_owner = name("_http._tcp.local.")
inst = name(service)
host = name("qd-dcc-1.local.")
answers = [
    rr(ptr_owner, 12, inst),
    rr(b"\xc0\x0c", 16, b"\x0bversion=1.2\x05board\x00"),
    rr(inst, 33, struct.pack(">HHH", 0, 0, 80) + host, flush=True),
    rr(host, 1, bytes([127, 0, 0, 1]), flush=True),
    rr(b"\xc0\x0c", 28, bytes(15) + b"\x01"),
]
header = struct.pack(">HHHHHH", 0, 0x8400, 0, len(answers), 0, 0)
put("mdns", "response", header + b"".join(answers))
query = struct.pack(">HHHHHH", 0, 0, 1, 0, 0, 0) + ptr_owner + struct.pack(">HH", 12, 1)
put("mdns", "query", query)
put("mdns", "pointer_loop", struct.pack(">HHHHHH", 0, 0x8400, 1, 0, 0, 0) + b"\xc0\x0c" + struct.pack(">HH", 1, 1))
put("decoder_dns", "query", query)
put("decoder_dns", "query_unicast", query[:-2] + struct.pack(">H", 0x8001))
put("decoder_dns", "response", header + b"".join(answers))

# ---- log datagrams ------------------------------------------------------------
put("log_datagram", "text", b"[I] Weiche 3: Stellung gerade")
put("log_datagram", "invalid_utf8", b"ok \xc3\x28 \xff\xfe \xe2\x82")
put("log_datagram", "long", ("\u00e4" * 600).encode())
