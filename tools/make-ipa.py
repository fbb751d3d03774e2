#!/usr/bin/env python3
"""Writes an IPA (a ZIP archive with Payload/<Name>.app/Info.plist) for tests, demos and benchmarks.

Usage:
  make-ipa.py OUT.ipa [--bundle-id ID] [--version V] [--build B] [--name NAME]
                      [--payload-bytes N] [--entries N] [--xml-plist] [--info-json JSON]

--payload-bytes adds one stored entry of N pseudo-random bytes (the "executable"), written in
1 MiB pieces so that multi-GiB archives need no memory; --entries adds N small entries before the
Info.plist; --info-json replaces the whole Info.plist dictionary (JSON object, key order kept).
"""
import argparse
import json
import os
import plistlib
import random
import zipfile


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--bundle-id", default="com.example.demo")
    p.add_argument("--version", default="1.0.0")
    p.add_argument("--build", default="1")
    p.add_argument("--name", default="Demo")
    p.add_argument("--payload-bytes", type=int, default=4096)
    p.add_argument("--entries", type=int, default=0)
    p.add_argument("--xml-plist", action="store_true")
    p.add_argument("--info-json")
    a = p.parse_args()

    if a.info_json:
        info = json.loads(a.info_json)
    else:
        info = {
            "CFBundleDevelopmentRegion": "en",
            "CFBundleExecutable": a.name,
            "CFBundleIdentifier": a.bundle_id,
            "CFBundleName": a.name,
            "CFBundleShortVersionString": a.version,
            "CFBundleVersion": a.build,
            "LSRequiresIPhoneOS": True,
            "MinimumOSVersion": "15.0",
            "UIDeviceFamily": [1, 2],
        }
    fmt = plistlib.FMT_XML if a.xml_plist else plistlib.FMT_BINARY
    app = f"Payload/{a.name}.app/"
    rng = random.Random(1)
    with zipfile.ZipFile(a.out, "w", compression=zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        for i in range(a.entries):
            z.writestr(f"{app}Assets/file{i:06d}.txt", f"asset {i}\n")
        z.writestr(app + "Info.plist", plistlib.dumps(info, fmt=fmt, sort_keys=False))
        if a.payload_bytes > 0:
            info_zip = zipfile.ZipInfo(app + a.name)
            info_zip.compress_type = zipfile.ZIP_STORED
            with z.open(info_zip, "w", force_zip64=a.payload_bytes >= 0x7FFFFFFF) as f:
                left = a.payload_bytes
                while left > 0:
                    n = min(left, 1 << 20)
                    f.write(rng.randbytes(n))
                    left -= n
    os.chmod(a.out, 0o644)


if __name__ == "__main__":
    main()
