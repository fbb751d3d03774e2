#!/usr/bin/env python3
"""Writes an IPA signed the way a build service signs one with what `brenlow-cli signing` made: its
executable's signature made with the given certificate and key (PEM, as extracted from the .p12),
the given provisioning profile embedded, the entitlements of the team given.

    make_signed_ipa.py OUT.ipa --bundle-id ID --team TEAMID --profile FILE --cert PEM --key PEM
"""
import argparse
import os
import plistlib
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import ipa_builder  # noqa: E402


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--bundle-id", required=True)
    p.add_argument("--team", required=True)
    p.add_argument("--profile", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    a = p.parse_args()

    ipa_builder.TEAM = a.team
    der = ipa_builder.openssl("x509", "-in", a.cert, "-outform", "DER")
    signer = {"key": a.key, "cert": a.cert, "der": der}
    root = "Payload/Demo.app"
    info = ipa_builder.app_info("Demo", a.bundle_id, "1.0", "1")
    ipa = ipa_builder.Ipa()
    ipa.files[root + "/Info.plist"] = plistlib.dumps(info, fmt=plistlib.FMT_BINARY, sort_keys=False)
    ipa.files.update(ipa_builder.app_resources(root, a.bundle_id))
    with open(a.profile, "rb") as f:
        ipa.files[root + "/embedded.mobileprovision"] = f.read()
    ipa_builder.seal(ipa)
    ipa.files[root + "/Demo"] = ipa_builder.macho(a.bundle_id, ipa_builder.entitlements_for(a.bundle_id), signer=signer)
    with zipfile.ZipFile(a.out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for member, data in ipa.files.items():
            z.writestr(member, data)


if __name__ == "__main__":
    main()
