"""Builds App-Store-shaped IPAs byte by byte, for tests, demos and benchmarks.

The Mach-O files are assembled by hand (header, load commands, an embedded signature with its code
directory, entitlements and a CMS signature), the provisioning profiles are real CMS signatures made
with the OpenSSL command line (a throw-away signing identity per process), and each bundle's
_CodeSignature/CodeResources seals the bundle's files with their SHA-256, as codesign does. The
signatures are shaped like Apple's but signed by no Apple authority.
"""
import atexit
import datetime
import hashlib
import os
import plistlib
import shutil
import struct
import subprocess
import tempfile

work = tempfile.mkdtemp(prefix="brenlow-ipa-")
atexit.register(shutil.rmtree, work, True)
TEAM = "ABCDE12345"
NOW = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def make_identity(name, cn):
    key = os.path.join(work, name + ".key")
    cert = os.path.join(work, name + ".pem")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key, "-out", cert, "-subj", "/CN=" + cn, "-days", "3650")
    der = openssl("x509", "-in", cert, "-outform", "DER")
    return {"key": key, "cert": cert, "der": der}


class _Identity(dict):
    """A signing identity made the first time it is used: most runs need only two of them."""

    def __init__(self, name, cn):
        super().__init__()
        self.name, self.cn = name, cn

    def __missing__(self, key):
        self.update(make_identity(self.name, self.cn))
        return self[key]


PROFILE_SIGNER = _Identity("profile-signer", "Example Provisioning Profile Signing")
DISTRIBUTION = _Identity("distribution", "Apple Distribution: Example Ltd (%s)" % TEAM)
OTHER = _Identity("other", "Apple Distribution: Someone Else (ZZZZZ99999)")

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


def macho_parts(identifier, code_size, entitlements=None, signer=None, cpu=CPU_ARM64,
                platform=PLATFORM_IOS, filetype=2, signed=True, adhoc=False, cryptid=0, bitcode=False,
                sdk="26.0", minos="15.0", commands_beyond_file=False):
    """A thin 64-bit little-endian Mach-O as the linker lays one out: header and load commands, then
    `code_size` bytes of code (the caller's), then the signature at the end of __LINKEDIT. Returns
    the bytes before the code and those after it, so that a large file can be written in pieces."""
    signer = DISTRIBUTION if signer is None else signer
    segments = [b"__TEXT"] + ([b"__LLVM"] if bitcode else [])
    ncmds = len(segments) + 2 + (1 if signed else 0)
    sizeofcmds = 72 * len(segments) + 24 + 24 + (16 if signed else 0)
    start = 32 + sizeofcmds
    sig = code_signature(identifier, entitlements, signer, adhoc) if signed else b""
    sig_off = start + code_size
    total = sig_off + len(sig)
    cmds = b""
    for name in segments:
        filesize = total if name == b"__TEXT" else 0
        cmds += struct.pack("<II16sQQQQiiII", 0x19, 72, name, 0, 0x4000, 0, filesize, 5, 5, 0, 0)
    cmds += struct.pack("<IIIIII", 0x32, 24, platform, packed(minos), packed(sdk), 0)
    cmds += struct.pack("<IIIIII", 0x2C, 24, start, code_size, cryptid, 0)
    if signed:
        cmds += struct.pack("<IIII", 0x1D, 16, sig_off, len(sig))
    assert len(cmds) == sizeofcmds
    declared = 0x7FFFFFF0 if commands_beyond_file else sizeofcmds
    header = struct.pack("<IiiIIIII", 0xFEEDFACF, cpu, 0, filetype, ncmds, declared, 0, 0)
    return header + cmds, sig


def macho(identifier, entitlements=None, **kwargs):
    """A whole thin Mach-O with a kilobyte of code."""
    code = bytes(range(256)) * 4
    head, tail = macho_parts(identifier, len(code), entitlements, **kwargs)
    return head + code + tail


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


def binary_plist(d):
    return plistlib.dumps(d, fmt=plistlib.FMT_BINARY, sort_keys=False)


def app_info(name, bundle_id, version, build):
    """The Info.plist of an app that App Store Connect takes as it is."""
    return {
        "CFBundleDevelopmentRegion": "en",
        "CFBundleExecutable": name,
        "CFBundleIdentifier": bundle_id,
        "CFBundleName": name,
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": build,
        "CFBundleIconName": "AppIcon",
        "LSRequiresIPhoneOS": True,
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
    }


def app_resources(root, bundle_id):
    """The members beside the executable that every app here carries: profile, asset catalog, launch
    storyboard, PkgInfo."""
    return {
        root + "/embedded.mobileprovision": profile_for(bundle_id),
        root + "/Assets.car": b"BOMStore" + b"\0" * 56,
        root + "/Base.lproj/LaunchScreen.storyboardc/Info.plist": binary_plist({"UIStoryboardVersion": 1}),
        root + "/Base.lproj/LaunchScreen.storyboardc/01J-lp-oVM-view-Ze5-6b-2t3.nib": b"NIBArchive",
        root + "/PkgInfo": b"APPL????",
    }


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
                # A nested bundle is sealed as code, by its own signature: listed once, by its folder.
                parts = rel.split("/")
                top = next("/".join(parts[:i + 1]) for i in range(len(parts)) if parts[i].endswith(BUNDLE_SUFFIXES))
                files2.setdefault(top, {"cdhash": hashlib.sha1(top.encode()).digest(),
                                        "requirement": "anchor apple generic"})
                continue
            if rel.startswith("_CodeSignature/") or rel in ("Info.plist", "PkgInfo"):
                continue
            files2[rel] = {"hash": hashlib.sha1(data).digest(), "hash2": hashlib.sha256(data).digest()}
        resources = {"files": {}, "files2": files2, "rules": {"^.*": True}, "rules2": RULES2}
        ipa.files[root + "/_CodeSignature/CodeResources"] = plistlib.dumps(resources)


