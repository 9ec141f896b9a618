#!/usr/bin/env python3
"""Writes a seed corpus per fuzz target into the given folder (one folder per
target): the string literals of the parsers' own tests, and small archives
and images made like the tests make theirs."""
import io
import os
import re
import struct
import sys
import tarfile
import zipfile
import zlib
from pathlib import Path

root = Path(__file__).resolve().parent.parent

# Test files whose string literals are inputs of a target.
LITERALS = {
    "json": ["common/tests/json_test.cpp"],
    "url": ["common/tests/url_test.cpp", "host_data/tests/page_address_test.cpp"],
    "window_request": ["yat_web/tests/request_test.cpp", "yat_web/tests/validate_test.cpp"],
    "instance_channel": ["yat_web/tests/instance_channel_test.cpp", "yat_web/tests/validate_test.cpp"],
    "local_server_request": ["yat_web/tests/local_server_test.cpp", "http/tests/http_server_test.cpp"],
    "task_messages": ["yat_web/tests/task_messages_test.cpp", "yat_web/tests/task_create_test.cpp"],
    "converter_lines": ["yat_web/tests/task_runner_test.cpp"],
    "down_config": ["yat_down/tests/config_test.cpp"],
    "down_request": ["yat_down/tests/http_interface_test.cpp", "yat_down/tests/task_creation_test.cpp"],
    "wallpaper_config": ["host_data/tests/wallpaper_config_test.cpp"],
    "img_config": ["yat_dynamic_wallpaper_img/tests/img_config_test.cpp"],
    "mp4_profile": ["platform/tests/profile_test.cpp",
                    "yat_dynamic_wallpaper_mp4/tests/json_path_test.cpp"],
    "picker_config": ["yat_color_picker/tests/config_test.cpp"],
    "p2p_config": ["yat_p2p/tests/config_test.cpp", "yat_p2p/tests/task_list_client_test.cpp"],
}

RAW = re.compile(r'R"([^(\s]{0,16})\((.*?)\)\1"', re.S)
PLAIN = re.compile(r'(?<![\w\'])(?:u8)?"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "a": "\a",
           "b": "\b", "f": "\f", "v": "\v", "?": "?"}


def unescape(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += 2 + len(m.group(0))
        elif e in "uU":
            n = 4 if e == "u" else 8
            out += chr(int(body[i + 2:i + 2 + n], 16)).encode("utf-8", "surrogatepass")
            i += 2 + n
        elif e in "01234567" and re.match(r"[0-7]{1,3}", body[i + 1:]):
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            out += ESCAPES.get(e, e).encode()
            i += 2
    return bytes(out)


def literals(path):
    text = (root / path).read_text(encoding="utf-8")
    found = [m.group(2).encode() for m in RAW.finditer(text)]
    text = RAW.sub("", text)
    text = re.sub(r"^\s*#\s*include.*$", "", text, flags=re.M)
    for m in PLAIN.finditer(text):
        try:
            found.append(unescape(m.group(1)))
        except (AttributeError, ValueError, IndexError):
            pass
    return [f for f in found if len(f) >= 2]


def png(width, height, pixel=b"\x10\x20\x30\xff"):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + pixel * width for _ in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for side, blob in images:
        entries += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(blob), offset + len(blobs))
        blobs += blob
    return head + entries + blobs


def dib(side):
    header = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"\x30\x20\x10\xff" * side * side
    mask = b"\x00" * (((side + 31) // 32) * 4 * side)
    return header + pixels + mask


def zip_bytes(compression):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        z.writestr("a.txt", "hello\n")
        z.writestr("dir/", "")
        z.writestr("dir/b.bin", bytes(range(256)) * 4)
    return buf.getvalue()


def tar_bytes(mode):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode=mode) as t:
        def add(name, data=b"", kind=tarfile.REGTYPE, link=""):
            info = tarfile.TarInfo(name)
            info.type, info.linkname, info.size, info.mtime = kind, link, len(data), 1700000000
            t.addfile(info, io.BytesIO(data) if data else None)
        add("dir", kind=tarfile.DIRTYPE)
        add("dir/a.txt", b"hello\n")
        add("link", kind=tarfile.SYMTYPE, link="dir/a.txt")
        add("hard", kind=tarfile.LNKTYPE, link="dir/a.txt")
        add("../outside.txt", b"x")
    return buf.getvalue()


def generated():
    return {
        "icon": [png(2, 2), png(1, 3, b"\xff\x00\x00\x80"), ico([(16, dib(16))]), ico([(2, png(2, 2)), (1, dib(1))])],
        "zip": [zip_bytes(zipfile.ZIP_STORED), zip_bytes(zipfile.ZIP_DEFLATED)],
        "tar": [tar_bytes("w"), tar_bytes("w:gz")],
    }


def main():
    out = Path(sys.argv[1])
    corpora = {name: [s for f in files for s in literals(f)] for name, files in LITERALS.items()}
    corpora.update(generated())
    # The converter reads whole outputs: its lines joined make one more seed.
    corpora["converter_lines"].append(b"\n".join(corpora["converter_lines"]))
    for name, seeds in corpora.items():
        folder = out / name
        folder.mkdir(parents=True, exist_ok=True)
        for n, seed in enumerate(dict.fromkeys(seeds)):
            (folder / f"seed-{n:04d}").write_bytes(seed)
        print(f"{name}: {len(os.listdir(folder))} seeds")


if __name__ == "__main__":
    main()
