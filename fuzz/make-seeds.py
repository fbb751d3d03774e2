#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_binary_plist into fuzz/corpus/binary_plist/.

Small lists of every kind the reader decodes, written by plistlib, plus a few that plistlib never
writes (4-byte reals, a reference bomb, an XML list). Run again only to change the seeds.
"""
import datetime
import os
import plistlib
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "binary_plist")
os.makedirs(here, exist_ok=True)


def binary(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)


def hand_built(objects, top=0, ref_size=1):
    """bplist00, the objects, a table of one-byte offsets and the trailer."""
    out = bytearray(b"bplist00")
    offsets = []
    for obj in objects:
        offsets.append(len(out))
        out += obj
    table = len(out)
    out += bytes(offsets)
    out += bytes(6) + bytes([1, ref_size]) + struct.pack(">QQQ", len(objects), top, table)
    return bytes(out)


info_plist = {
    "CFBundleIdentifier": "com.example.brenlow",
    "CFBundleShortVersionString": "2.4.1",
    "CFBundleVersion": "317",
    "CFBundleDisplayName": "Brenlow 示例",
    "LSRequiresIPhoneOS": True,
    "MinimumOSVersion": "15.0",
    "UIDeviceFamily": [1, 2],
    "CFBundleIcons": {"CFBundlePrimaryIcon": {"CFBundleIconFiles": ["AppIcon60x60"]}},
}

seeds = {
    "info-plist": binary(info_plist),
    "every-kind": binary({
        "bool": [True, False],
        "int": [0, 255, 65535, 2**32 - 1, 2**63 - 1, -1, 2**64 - 1],
        "real": [2.5, -0.0, float("inf")],
        "date": datetime.datetime(2001, 1, 1, 0, 0, 1, 900000),
        "data": b"\x00\x01\xfe\xff",
        "ascii": "x" * 20,
        "utf16": "中文 😀",
        "empty": [{}, [], "", b""],
    }),
    "two-byte-refs": binary([str(i) for i in range(300)]),
    "shared-objects": binary({"a": ["s", "s"], "b": ["s", "s"]}),
    "real4-and-date": hand_built([bytes.fromhex("a20102"), bytes.fromhex("223fc00000"),
                                  bytes.fromhex("333ffe666666666666")]),
    "reference-bomb": hand_built([bytes([0xA2, i + 1, i + 1]) for i in range(10)] + [b"\x09"]),
    "xml": plistlib.dumps({"a": 1}, fmt=plistlib.FMT_XML),
}

for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
