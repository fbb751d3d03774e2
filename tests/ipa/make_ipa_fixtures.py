"""Writes the IPA fixtures of the IPA reading tests into the directory given as argument.

Each fixture is a small ZIP archive; the damaged ones are patched byte by byte after writing.
"""
import os
import plistlib
import struct
import sys
import zipfile

out = sys.argv[1]

INFO = {
    "CFBundleName": "Demo",
    "CFBundleIdentifier": "com.example.demo",
    "CFBundleShortVersionString": "1.2.3",
    "CFBundleVersion": "42",
    "UIDeviceFamily": [1, 2],
}


def info(**changes):
    d = dict(INFO)
    for k, v in changes.items():
        if v is None:
            d.pop(k, None)
        else:
            d[k] = v
    return plistlib.dumps(d, fmt=plistlib.FMT_BINARY, sort_keys=False)


def write(name, entries, compression=zipfile.ZIP_DEFLATED, zip64=False):
    path = os.path.join(out, name)
    with zipfile.ZipFile(path, "w", compression=compression) as z:
        for entry_name, data in entries:
            zi = zipfile.ZipInfo(entry_name)
            zi.compress_type = compression
            with z.open(zi, "w", force_zip64=zip64) as f:
                f.write(data)
    return path


def patch_central_sizes(path, entry_name, uncompressed):
    """Rewrites the uncompressed size that the central directory declares for one entry."""
    data = bytearray(open(path, "rb").read())
    sig = b"PK\x01\x02"
    pos = data.find(sig)
    while pos >= 0:
        name_len = struct.unpack_from("<H", data, pos + 28)[0]
        name = bytes(data[pos + 46:pos + 46 + name_len]).decode()
        if name == entry_name:
            struct.pack_into("<I", data, pos + 24, uncompressed)
        pos = data.find(sig, pos + 4)
    open(path, "wb").write(data)


APP = "Payload/App.app/Info.plist"

write("good.ipa", [("Payload/", b""), ("Payload/App.app/App", b"\x00" * 100), (APP, info())])
write("zip64.ipa", [(APP, info())], zip64=True)
write("xml.ipa", [(APP, plistlib.dumps(INFO, fmt=plistlib.FMT_XML, sort_keys=False))])
write("plugin-first.ipa", [
    ("Payload/App.app/PlugIns/Ext.appex/Info.plist", info(CFBundleIdentifier="com.example.demo.ext")),
    (APP, info()),
])
write("orig-first.ipa", [
    ("Payload/App.app/Info.plist.orig", info(CFBundleIdentifier="com.example.orig")),
    (APP, info()),
])
write("backslash.ipa", [("Payload\\App.app\\Info.plist", info())])
write("no-payload.ipa", [("README.txt", b"hello")])
# Damaged binary lists keep the binary reader's own words; XML lists that declare entities are refused.
write("corrupt-binary.ipa", [(APP, b"bplist00" + b"\xff" * 40)])
write("xml-entities.ipa", [(APP, b"""<?xml version="1.0"?>
<!DOCTYPE plist [ <!ENTITY v "42"> ]>
<plist version="1.0"><dict><key>CFBundleVersion</key><string>&v;</string></dict></plist>
""")])
write("xml-apple-doctype.ipa", [(APP, plistlib.dumps(dict(INFO, CFBundleVersion="1.0.3"), fmt=plistlib.FMT_XML))])
write("short-version-missing.ipa", [(APP, info(CFBundleShortVersionString=None))])
write("empty-plist.ipa", [(APP, b"")])
write("array-root.ipa", [(APP, plistlib.dumps([1, 2], fmt=plistlib.FMT_BINARY))])
write("no-identifier.ipa", [(APP, info(CFBundleIdentifier=None))])
write("identifier-int.ipa", [(APP, info(CFBundleIdentifier=7))])
write("empty-identifier.ipa", [(APP, info(CFBundleIdentifier=""))])
for label, version in {"spaces": " 42 ", "dotted": "1.0", "hex": "0x1F", "negative": "-3",
                       "huge": "9223372036854775808", "three": "1.0.3", "four": "1.0.3.4", "empty": "",
                       "letters": "1.0b3"}.items():
    write(f"version-{label}.ipa", [(APP, info(CFBundleVersion=version))])

# Stored entry with one flipped byte: only the CRC can tell.
path = write("bad-crc.ipa", [(APP, info())], compression=zipfile.ZIP_STORED)
data = bytearray(open(path, "rb").read())
start = data.find(b"bplist00")
data[start + 12] ^= 0x01
open(path, "wb").write(data)

# A central directory that declares far less than the entry inflates to (a ZIP bomb in disguise).
path = write("size-understated.ipa", [(APP, info() + b"\x00" * 50000)])
patch_central_sizes(path, APP, 100)

# A central directory that declares more than any Info.plist could be.
path = write("size-huge.ipa", [(APP, info())])
patch_central_sizes(path, APP, 0x7FFFFFF0)

open(os.path.join(out, "not-a-zip.ipa"), "wb").write(b"this is not a zip archive at all")
