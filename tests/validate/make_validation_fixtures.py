"""Writes the IPA fixtures of the IPA check's tests into the directory given as argument.

Every fixture is a small App-Store-shaped IPA (an app, a framework, an extension) with one fault.
The Mach-O files are assembled byte by byte (header, load commands, an embedded signature with its
code directory, entitlements and a CMS signature), the provisioning profiles are real CMS
signatures made with the OpenSSL command line, and each bundle's _CodeSignature/CodeResources
seals the bundle's files with their SHA-256. "clean.ipa" holds no fault at all.
"""
import datetime
import hashlib
import os
import plistlib
import struct
import subprocess
import sys
import tempfile
import zipfile

out = sys.argv[1]
work = tempfile.mkdtemp(prefix="brenlow-fixtures-")
TEAM = "ABCDE12345"
NOW = datetime.datetime(2026, 12, 16, tzinfo=datetime.timezone.utc)


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def make_identity(name, cn):
    key = os.path.join(work, name + ".key")
    cert = os.path.join(work, name + ".pem")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", cert, "-subj", "/CN=" + cn, "-days", "3650")
    der = openssl("x509", "-in", cert, "-outform", "DER")
    return {"key": key, "cert": cert, "der": der}


PROFILE_SIGNER = make_identity("profile-signer", "Example Provisioning Profile Signing")
DISTRIBUTION = make_identity("distribution", "Apple Distribution: Example Ltd (%s)" % TEAM)
OTHER = make_identity("other", "Apple Distribution: Someone Else (ZZZZZ99999)")

_cms_cache = {}


def cms_sign(identity, data, attached):
    key = (identity["cert"], data, attached)
    if key not in _cms_cache:
        path = os.path.join(work, "content.bin")
        open(path, "wb").write(data)
        args = ["cms", "-sign", "-binary", "-outform", "DER", "-in", path,
                "-signer", identity["cert"], "-inkey", identity["key"]]
        if attached:
            args.append("-nodetach")
        _cms_cache[key] = openssl(*args)
    return _cms_cache[key]


# ---- Mach-O -------------------------------------------------------------------------------------

CPU_ARM64 = 0x0100000C
CPU_X86_64 = 0x01000007
PLATFORM_IOS = 2
PLATFORM_IOS_SIMULATOR = 7


def packed(version):
    parts = [int(p) for p in version.split(".")] + [0, 0]
    return (parts[0] << 16) | (parts[1] << 8) | parts[2]


def blob(magic, payload):
    return struct.pack(">II", magic, 8 + len(payload)) + payload


def code_signature(identifier, entitlements, signer, adhoc=False):
    """An embedded signature: SuperBlob with a code directory, entitlements and a CMS blob."""
    ident = identifier.encode() + b"\0"
    team = TEAM.encode() + b"\0"
    header_len = 52
    cd = struct.pack(">IIIIIIIBBBBIII", 0x20200, 0, header_len + len(ident) + len(team), header_len,
                     0, 0, 0, 32, 2, 0, 12, 0, 0, header_len + len(ident))
    code_directory = blob(0xFADE0C02, cd + ident + team)
    blobs = [(0, code_directory)]
    if entitlements is not None:
        blobs.append((5, blob(0xFADE7171, plistlib.dumps(entitlements))))
    cms = b"" if adhoc else cms_sign(signer, code_directory, attached=False)
    blobs.append((0x10000, blob(0xFADE0B01, cms)))
    offset = 12 + 8 * len(blobs)
    index = b""
    body = b""
    for slot, data in blobs:
        index += struct.pack(">II", slot, offset + len(body))
        body += data
    return struct.pack(">III", 0xFADE0CC0, offset + len(body), len(blobs)) + index + body


def macho(identifier, entitlements=None, signer=None, cpu=CPU_ARM64, platform=PLATFORM_IOS,
          filetype=2, signed=True, adhoc=False, cryptid=0, bitcode=False, sdk="26.0", minos="15.0",
          commands_beyond_file=False):
    """A thin 64-bit Mach-O, little-endian, as the linker lays one out: header, load commands, code,
    then the signature at the end of __LINKEDIT."""
    signer = signer or DISTRIBUTION
    code = bytes(range(256)) * 4
    segments = [b"__TEXT"] + ([b"__LLVM"] if bitcode else [])
    ncmds = len(segments) + 2 + (1 if signed else 0)
    sizeofcmds = 72 * len(segments) + 24 + 24 + (16 if signed else 0)
    start = 32 + sizeofcmds
    sig = code_signature(identifier, entitlements, signer, adhoc) if signed else b""
    sig_off = start + len(code)
    total = sig_off + len(sig)
    cmds = b""
    for name in segments:
        filesize = total if name == b"__TEXT" else 0
        cmds += struct.pack("<II16sQQQQiiII", 0x19, 72, name, 0, 0x4000, 0, filesize, 5, 5, 0, 0)
    cmds += struct.pack("<IIIIII", 0x32, 24, platform, packed(minos), packed(sdk), 0)
    cmds += struct.pack("<IIIIII", 0x2C, 24, start, len(code), cryptid, 0)
    if signed:
        cmds += struct.pack("<IIII", 0x1D, 16, sig_off, len(sig))
    assert len(cmds) == sizeofcmds
    declared = 0x7FFFFFF0 if commands_beyond_file else sizeofcmds
    header = struct.pack("<IiiIIIII", 0xFEEDFACF, cpu, 0, filetype, ncmds, declared, 0, 0)
    return header + cmds + code + sig


def fat(*slices):
    """A fat file: the big-endian table, each slice aligned to 16 KiB."""
    offset = 0x4000
    table = b""
    body = b""
    for data in slices:
        cpu = struct.unpack_from("<i", data, 4)[0]
        table += struct.pack(">iiIII", cpu, 0, offset + len(body), len(data), 14)
        body += data + b"\0" * (-(len(data)) % 0x4000)
    head = struct.pack(">II", 0xCAFEBABE, len(slices)) + table
    return head + b"\0" * (offset - len(head)) + body


# ---- profiles, entitlements, bundles ------------------------------------------------------------

def entitlements_for(bundle_id, **changes):
    e = {
        "application-identifier": TEAM + "." + bundle_id,
        "com.apple.developer.team-identifier": TEAM,
        "get-task-allow": False,
        "aps-environment": "production",
        "keychain-access-groups": [TEAM + "." + bundle_id],
        "beta-reports-active": True,
    }
    for k, v in changes.items():
        k = k.replace("_", "-")
        if v is None:
            e.pop(k, None)
        else:
            e[k] = v
    return e


def profile_for(bundle_id, devices=None, all_devices=False, get_task_allow=False, expires=None,
                certificates=None):
    p = {
        "AppIDName": "Demo",
        "ApplicationIdentifierPrefix": [TEAM],
        "CreationDate": NOW - datetime.timedelta(days=30),
        "DeveloperCertificates": certificates or [DISTRIBUTION["der"]],
        "Entitlements": {
            "application-identifier": TEAM + "." + bundle_id,
            "com.apple.developer.team-identifier": TEAM,
            "get-task-allow": get_task_allow,
            "aps-environment": "production",
            "keychain-access-groups": [TEAM + ".*"],
            "beta-reports-active": True,
        },
        "ExpirationDate": expires or NOW + datetime.timedelta(days=300),
        "Name": "Demo App Store Profile",
        "Platform": ["iOS"],
        "TeamIdentifier": [TEAM],
        "UUID": "2f0d3c8e-9a41-4c55-b1f0-6b5f7d2b1a10",
    }
    if devices is not None:
        p["ProvisionedDevices"] = devices
    if all_devices:
        p["ProvisionsAllDevices"] = True
    return cms_sign(PROFILE_SIGNER, plistlib.dumps(p), attached=True)


APP = "Payload/Demo.app"
KIT = APP + "/Frameworks/Kit.framework"
SHARE = APP + "/PlugIns/Share.appex"

APP_INFO = {
    "CFBundleExecutable": "Demo",
    "CFBundleIdentifier": "com.example.demo",
    "CFBundleName": "Demo",
    "CFBundlePackageType": "APPL",
    "CFBundleShortVersionString": "1.2.3",
    "CFBundleVersion": "42",
    "CFBundleIconName": "AppIcon",
    "MinimumOSVersion": "15.0",
    "DTPlatformName": "iphoneos",
    "DTPlatformVersion": "26.0",
    "DTSDKName": "iphoneos26.0",
    "UIDeviceFamily": [1, 2],
    "UILaunchStoryboardName": "LaunchScreen",
    "UISupportedInterfaceOrientations": ["UIInterfaceOrientationPortrait"],
    "UISupportedInterfaceOrientations~ipad": [
        "UIInterfaceOrientationPortrait", "UIInterfaceOrientationPortraitUpsideDown",
        "UIInterfaceOrientationLandscapeLeft", "UIInterfaceOrientationLandscapeRight"],
    "ITSAppUsesNonExemptEncryption": False,
    "NSCameraUsageDescription": "Scans receipts.",
}
KIT_INFO = {
    "CFBundleExecutable": "Kit",
    "CFBundleIdentifier": "com.example.kit",
    "CFBundlePackageType": "FMWK",
    "CFBundleShortVersionString": "2.0.1",
    "CFBundleVersion": "7",
    "MinimumOSVersion": "15.0",
}
SHARE_INFO = {
    "CFBundleExecutable": "Share",
    "CFBundleIdentifier": "com.example.demo.share",
    "CFBundlePackageType": "XPC!",
    "CFBundleShortVersionString": "1.2.3",
    "CFBundleVersion": "42",
    "MinimumOSVersion": "15.0",
    "NSExtension": {"NSExtensionPointIdentifier": "com.apple.share-services"},
}
PRIVACY = {
    "NSPrivacyTracking": False,
    "NSPrivacyTrackingDomains": [],
    "NSPrivacyCollectedDataTypes": [],
    "NSPrivacyAccessedAPITypes": [
        {"NSPrivacyAccessedAPIType": "NSPrivacyAccessedAPICategoryUserDefaults",
         "NSPrivacyAccessedAPITypeReasons": ["CA92.1"]},
    ],
}


def binary_plist(d):
    return plistlib.dumps(d, fmt=plistlib.FMT_BINARY, sort_keys=False)


class Ipa:
    """The members of an IPA by path; bundles are sealed (CodeResources) when written."""

    def __init__(self):
        self.files = {}
        self.unsealed = set()
        self.after_seal = []

    def bundle(self, root, info, executable_bytes):
        self.files[root + "/Info.plist"] = binary_plist(info)
        if executable_bytes is not None:
            self.files[root + "/" + info["CFBundleExecutable"]] = executable_bytes


def clean_ipa(app_info=None, kit_info=None, share_info=None):
    app_info = dict(app_info or APP_INFO)
    kit_info = dict(kit_info or KIT_INFO)
    share_info = dict(share_info or SHARE_INFO)
    ipa = Ipa()
    ipa.bundle(APP, app_info, macho(app_info["CFBundleIdentifier"],
                                    entitlements_for(app_info["CFBundleIdentifier"])))
    ipa.files[APP + "/embedded.mobileprovision"] = profile_for(app_info["CFBundleIdentifier"])
    ipa.files[APP + "/Assets.car"] = b"BOMStore" + b"\0" * 56
    ipa.files[APP + "/Base.lproj/LaunchScreen.storyboardc/Info.plist"] = binary_plist({"UIStoryboardVersion": 1})
    ipa.files[APP + "/Base.lproj/LaunchScreen.storyboardc/01J-lp-oVM-view-Ze5-6b-2t3.nib"] = b"NIBArchive"
    ipa.files[APP + "/PrivacyInfo.xcprivacy"] = plistlib.dumps(PRIVACY)
    ipa.files[APP + "/PkgInfo"] = b"APPL????"
    ipa.bundle(KIT, kit_info, macho(kit_info.get("CFBundleIdentifier", "com.example.kit"), None, filetype=6))
    ipa.files[KIT + "/PrivacyInfo.xcprivacy"] = plistlib.dumps(PRIVACY)
    ipa.bundle(SHARE, share_info, macho(share_info["CFBundleIdentifier"],
                                        entitlements_for(share_info["CFBundleIdentifier"])))
    ipa.files[SHARE + "/embedded.mobileprovision"] = profile_for(share_info["CFBundleIdentifier"])
    return ipa


BUNDLE_SUFFIXES = (".app", ".appex", ".framework")


def bundle_of(path):
    parts = path.split("/")
    root = None
    for i, part in enumerate(parts[:-1]):
        if part.endswith(BUNDLE_SUFFIXES):
            root = "/".join(parts[:i + 1])
    return root


RULES2 = {
    "^.*": True,
    "^.*\\.lproj/": {"optional": True, "weight": 1000},
    "^(.*/)?\\.DS_Store$": {"omit": True, "weight": 2000},
    "^Info\\.plist$": {"omit": True, "weight": 20},
    "^PkgInfo$": {"omit": True, "weight": 20},
    "^[^/]+$": {"nested": True, "weight": 10},
}


def seal(ipa):
    """Writes each bundle's CodeResources, the deepest bundles first."""
    bundles = sorted({b for b in (bundle_of(p) for p in ipa.files) if b}, key=lambda b: -b.count("/"))
    for root in bundles:
        if root in ipa.unsealed:
            continue
        info = plistlib.loads(ipa.files[root + "/Info.plist"]) if root + "/Info.plist" in ipa.files else {}
        executable = root + "/" + info.get("CFBundleExecutable", "")
        files2 = {}
        for path, data in sorted(ipa.files.items()):
            if not path.startswith(root + "/") or path == executable:
                continue
            rel = path[len(root) + 1:]
            owner = bundle_of(path)
            if owner != root:
                # A nested bundle is sealed as code, by its own signature.
                nested = owner[len(root) + 1:]
                if "/" not in nested.split(".framework")[0].split(".appex")[0].split(".app")[0] or True:
                    top = nested
                    while bundle_of(root + "/" + top + "/x") != root + "/" + top:
                        top = top.rsplit("/", 1)[0]
                    files2.setdefault(top, {"cdhash": hashlib.sha1(top.encode()).digest(),
                                            "requirement": "anchor apple generic"})
                continue
            if rel.startswith("_CodeSignature/") or rel in ("Info.plist", "PkgInfo"):
                continue
            files2[rel] = {"hash": hashlib.sha1(data).digest(), "hash2": hashlib.sha256(data).digest()}
        resources = {"files": {}, "files2": files2, "rules": {"^.*": True}, "rules2": RULES2}
        ipa.files[root + "/_CodeSignature/CodeResources"] = plistlib.dumps(resources)


def write(name, ipa, extra_entries=(), sealed=True):
    if sealed:
        seal(ipa)
    for change in ipa.after_seal:
        change(ipa)
    path = os.path.join(out, name)
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr("Payload/", b"")
        for member, data in sorted(ipa.files.items()):
            z.writestr(member, data)
        for member, data in extra_entries:
            z.writestr(member, data)
    return path


def variant(name, change=None, after_seal=None, **kwargs):
    ipa = clean_ipa(**kwargs)
    if change:
        change(ipa)
    if after_seal:
        ipa.after_seal.append(after_seal)
    write(name, ipa)


def with_app_info(**changes):
    info = dict(APP_INFO)
    for k, v in changes.items():
        k = k.replace("__", "~")
        if v is None:
            info.pop(k, None)
        else:
            info[k] = v
    return info


def app_binary(ipa, **kwargs):
    ipa.files[APP + "/Demo"] = macho("com.example.demo", kwargs.pop("entitlements", entitlements_for("com.example.demo")),
                                     **kwargs)


def kit_binary(ipa, **kwargs):
    ipa.files[KIT + "/Kit"] = macho("com.example.kit", None, filetype=6, **kwargs)


def app_profile(ipa, **kwargs):
    ipa.files[APP + "/embedded.mobileprovision"] = profile_for("com.example.demo", **kwargs)


def tamper_profile(ipa):
    der = bytearray(profile_for("com.example.demo"))
    at = der.find(b"Demo App Store Profile")
    der[at] = ord("X")
    ipa.files[APP + "/embedded.mobileprovision"] = bytes(der)


variant("clean.ipa")
# The provisioning profile.
variant("profile-missing.ipa", lambda i: i.files.pop(APP + "/embedded.mobileprovision"))
variant("profile-garbage.ipa", lambda i: i.files.__setitem__(APP + "/embedded.mobileprovision", b"\x30\x82garbage"))
variant("profile-tampered.ipa", tamper_profile)
variant("profile-development.ipa", lambda i: app_profile(i, devices=["00008030-001A2B3C4D5E6F70"], get_task_allow=True))
variant("profile-ad-hoc.ipa", lambda i: app_profile(i, devices=["00008030-001A2B3C4D5E6F70"]))
variant("profile-enterprise.ipa", lambda i: app_profile(i, all_devices=True))
variant("profile-expired.ipa", lambda i: app_profile(i, expires=NOW - datetime.timedelta(days=1)))
variant("profile-other-certificate.ipa", lambda i: app_binary(i, signer=OTHER))
# The signature's entitlements.
variant("entitlement-get-task-allow.ipa",
        lambda i: app_binary(i, entitlements=entitlements_for("com.example.demo", get_task_allow=True)))
variant("entitlement-aps-development.ipa",
        lambda i: app_binary(i, entitlements=entitlements_for("com.example.demo", aps_environment="development")))
variant("entitlement-app-id.ipa",
        lambda i: app_binary(i, entitlements=entitlements_for("com.example.demo", application_identifier="ZZZZZ99999.com.example.demo")))
variant("entitlement-not-in-profile.ipa",
        lambda i: app_binary(i, entitlements=dict(entitlements_for("com.example.demo"), **{"com.apple.developer.icloud-services": ["CloudKit"]})))
# Every Mach-O.
variant("binary-unsigned.ipa", lambda i: kit_binary(i, signed=False))
variant("binary-adhoc.ipa", lambda i: kit_binary(i, adhoc=True))
variant("binary-encrypted.ipa", lambda i: app_binary(i, cryptid=1))
variant("binary-fat-x86.ipa", lambda i: i.files.__setitem__(KIT + "/Kit", fat(
    macho("com.example.kit", None, filetype=6), macho("com.example.kit", None, filetype=6, cpu=CPU_X86_64, platform=PLATFORM_IOS_SIMULATOR))))
variant("binary-simulator.ipa", lambda i: kit_binary(i, platform=PLATFORM_IOS_SIMULATOR))
variant("binary-bitcode.ipa", lambda i: kit_binary(i, bitcode=True))
variant("binary-commands-outside.ipa", lambda i: kit_binary(i, commands_beyond_file=True))
# Sealed resources.
variant("sealed-changed.ipa", after_seal=lambda i: i.files.__setitem__(APP + "/Assets.car", b"BOMStore changed"))
variant("sealed-missing.ipa", after_seal=lambda i: i.files.pop(APP + "/Base.lproj/LaunchScreen.storyboardc/01J-lp-oVM-view-Ze5-6b-2t3.nib"))
variant("sealed-added.ipa", after_seal=lambda i: i.files.__setitem__(APP + "/notes.txt", b"added later"))
variant("sealed-ds-store.ipa", after_seal=lambda i: i.files.__setitem__(APP + "/.DS_Store", b"\0\0\0\1Bud1"))
variant("sealed-no-code-resources.ipa", after_seal=lambda i: i.files.pop(KIT + "/_CodeSignature/CodeResources"))
# Info.plist of every bundle.
variant("version-format.ipa", kit_info=dict(KIT_INFO, CFBundleShortVersionString="2.0.1.0"))
variant("version-missing.ipa", kit_info={k: v for k, v in KIT_INFO.items() if k != "CFBundleVersion"})
variant("short-version-missing.ipa", kit_info=dict(KIT_INFO, CFBundleShortVersionString=""))
variant("duplicate-bundle-id.ipa", share_info=dict(SHARE_INFO, CFBundleIdentifier="com.example.demo"))
variant("purpose-string-empty.ipa", app_info=with_app_info(NSCameraUsageDescription=""))
# Layout.
def nested_framework(ipa):
    inner = KIT + "/Frameworks/Inner.framework"
    ipa.bundle(inner, dict(KIT_INFO, CFBundleExecutable="Inner", CFBundleIdentifier="com.example.inner"),
               macho("com.example.inner", None, filetype=6))
variant("nested-frameworks.ipa", nested_framework)
variant("stray-binary.ipa", lambda i: i.files.__setitem__(APP + "/helper", macho("com.example.helper", None)))
# The app's Info.plist.
variant("ipad-orientations.ipa", app_info=with_app_info(UISupportedInterfaceOrientations__ipad=["UIInterfaceOrientationPortrait"]))
variant("ipad-launch-screen.ipa", app_info=with_app_info(UILaunchStoryboardName=None))
variant("icon-name-missing.ipa", app_info=with_app_info(CFBundleIconName=None))
variant("asset-catalog-missing.ipa", lambda i: i.files.pop(APP + "/Assets.car"))
variant("sdk-old.ipa", app_info=with_app_info(DTPlatformVersion="18.5", DTSDKName="iphoneos18.5"))
variant("minimum-os-low.ipa", app_info=with_app_info(MinimumOSVersion="14.0"))
variant("export-compliance-missing.ipa", app_info=with_app_info(ITSAppUsesNonExemptEncryption=None))
variant("background-processing.ipa", app_info=with_app_info(UIBackgroundModes=["processing"]))
# Privacy manifests.
variant("privacy-invalid.ipa", lambda i: i.files.__setitem__(KIT + "/PrivacyInfo.xcprivacy", plistlib.dumps(dict(PRIVACY, NSPrivacyTrackingReason="none"))))
variant("privacy-category.ipa", lambda i: i.files.__setitem__(APP + "/PrivacyInfo.xcprivacy", plistlib.dumps(dict(PRIVACY, NSPrivacyAccessedAPITypes=[
    {"NSPrivacyAccessedAPIType": "UserDefaults", "NSPrivacyAccessedAPITypeReasons": ["CA92.1"]}]))))
variant("privacy-reason.ipa", lambda i: i.files.__setitem__(APP + "/PrivacyInfo.xcprivacy", plistlib.dumps(dict(PRIVACY, NSPrivacyAccessedAPITypes=[
    {"NSPrivacyAccessedAPIType": "NSPrivacyAccessedAPICategoryDiskSpace", "NSPrivacyAccessedAPITypeReasons": ["CA92.1"]}]))))

# Hostile archives.
BOMB = b"""<?xml version="1.0"?>
<!DOCTYPE plist [
 <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
 <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
 <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
 <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
 <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
 <!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
]>
<plist version="1.0"><dict><key>NSPrivacyTracking</key><string>&f;</string></dict></plist>
"""
variant("hostile-plist-bomb.ipa", lambda i: i.files.__setitem__(APP + "/PrivacyInfo.xcprivacy", BOMB))


def binary_plist_bomb(levels=40):
    """Each array holds two references to the next: 2^levels nodes in a few hundred bytes."""
    objects = []
    for level in range(levels):
        nxt = level + 1
        objects.append(bytes([0xA2, nxt, nxt]))
    objects.append(b"\x08")  # false
    offsets = []
    body = b"bplist00"
    for o in objects:
        offsets.append(len(body))
        body += o
    table_at = len(body)
    body += bytes(offsets) if max(offsets) < 256 else b"".join(struct.pack(">H", x) for x in offsets)
    width = 1 if max(offsets) < 256 else 2
    body += struct.pack(">6xBBQQQ", width, 1, len(objects), 0, table_at)
    return body


variant("hostile-binary-plist-bomb.ipa", after_seal=lambda i: i.files.__setitem__(KIT + "/Info.plist", binary_plist_bomb()))
write("hostile-dot-dot.ipa", clean_ipa(), extra_entries=[("Payload/Demo.app/../../evil.sh", b"#!/bin/sh\n")])


def damaged():
    path = write("hostile-crc.ipa", clean_ipa())
    data = bytearray(open(path, "rb").read())
    # The first member's data: flip a byte inside the deflated bytes of Assets.car's entry.
    at = data.find(b"Payload/Demo.app/Assets.car")
    name_len, extra_len = struct.unpack_from("<HH", data, at - 4)
    data[at + name_len + extra_len + 2] ^= 0xFF
    open(path, "wb").write(data)


damaged()


def many_entries(count=100000):
    ipa = clean_ipa()
    seal(ipa)
    path = os.path.join(out, "hostile-many-entries.ipa")
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as z:
        for member, data in sorted(ipa.files.items()):
            z.writestr(member, data)
        for n in range(count):
            z.writestr("Symbols/%08d.symbols" % n, b"")


many_entries()
open(os.path.join(out, "not-an-ipa.ipa"), "wb").write(b"this is no zip archive\n")
write("no-app.ipa", Ipa(), extra_entries=[("Payload/readme.txt", b"hello")], sealed=False)
