#!/usr/bin/env python3
"""Writes an IPA (a ZIP archive with Payload/<Name>.app/Info.plist) for tests, demos and benchmarks.

Usage:
  make-ipa.py OUT.ipa [--bundle-id ID] [--version V] [--build B] [--name NAME]
                      [--payload-bytes N] [--entries N] [--xml-plist] [--info-json JSON]
                      [--no-export-compliance]

The IPA is App-Store-shaped (tools/ipa_builder.py): a signed Mach-O executable, an App Store
provisioning profile, an asset catalog, a launch storyboard and the sealed resources, so that the
IPA check before an upload finds nothing in it. --payload-bytes is the size of the executable's
code: N pseudo-random bytes in a stored entry, written in 1 MiB pieces so that multi-GiB archives
need no memory; --entries adds N small sealed entries before the Info.plist; --info-json replaces
the whole Info.plist dictionary (JSON object, key order kept).
"""
import argparse
import json
import os
import plistlib
import random
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ipa_builder  # noqa: E402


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
    p.add_argument("--no-export-compliance", action="store_true",
                   help="leave ITSAppUsesNonExemptEncryption out of the Info.plist")
    a = p.parse_args()

    if a.info_json:
        info = json.loads(a.info_json)
    else:
        info = ipa_builder.app_info(a.name, a.bundle_id, a.version, a.build)
    if a.no_export_compliance:
        info.pop("ITSAppUsesNonExemptEncryption", None)
    fmt = plistlib.FMT_XML if a.xml_plist else plistlib.FMT_BINARY
    root = f"Payload/{a.name}.app"
    bundle_id = info.get("CFBundleIdentifier", a.bundle_id)
    executable = info.get("CFBundleExecutable", a.name)
    ipa = ipa_builder.Ipa()
    for i in range(a.entries):
        ipa.files[f"{root}/Assets/file{i:06d}.txt"] = f"asset {i}\n".encode()
    ipa.files[f"{root}/Info.plist"] = plistlib.dumps(info, fmt=fmt, sort_keys=False)
    ipa.files.update(ipa_builder.app_resources(root, bundle_id))
    ipa_builder.seal(ipa)
    head, sign = ipa_builder.macho_parts(bundle_id, a.payload_bytes, ipa_builder.entitlements_for(bundle_id))
    pages = ipa_builder.PageHasher().update(head)
    rng = random.Random(1)
    with zipfile.ZipFile(a.out, "w", compression=zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        for member, data in ipa.files.items():
            z.writestr(member, data)
        info_zip = zipfile.ZipInfo(f"{root}/{executable}")
        info_zip.compress_type = zipfile.ZIP_STORED
        size = len(head) + a.payload_bytes + ipa_builder.signature_size(
            bundle_id, ipa_builder.entitlements_for(bundle_id), len(head) + a.payload_bytes)
        with z.open(info_zip, "w", force_zip64=size >= 0x7FFFFFFF) as f:
            f.write(head)
            left = a.payload_bytes
            while left > 0:
                n = min(left, 1 << 20)
                chunk = rng.randbytes(n)
                pages.update(chunk)
                f.write(chunk)
                left -= n
            # The signature comes last: its code directory holds the hash of every page written before.
            f.write(sign(pages, ipa.files[f"{root}/Info.plist"], ipa.files[f"{root}/_CodeSignature/CodeResources"]))
    os.chmod(a.out, 0o644)


if __name__ == "__main__":
    main()
