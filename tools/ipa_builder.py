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
import zlib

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
CPU_ARM = 12
CPU_SUBTYPE_ARMV7 = 9
CPU_X86_64 = 0x01000007
PLATFORM_IOS = 2
PLATFORM_IOS_SIMULATOR = 7


def packed(version):
    parts = [int(p) for p in version.split(".")] + [0, 0]
    return (parts[0] << 16) | (parts[1] << 8) | parts[2]


def blob(magic, payload):
    return struct.pack(">II", magic, 8 + len(payload)) + payload


PAGE_SIZE = 4096
# The CMS blob's length varies by a few bytes from one signing to the next: the signature's room in
# the file is fixed before it is made, as codesign fixes it, and the rest is zero padding.
CMS_ROOM = 4096
SPECIAL_SLOTS = 5  # 1 Info.plist, 2 requirements, 3 CodeResources, 4 application, 5 entitlements

_signers = {}  # CMS blob -> the identity that made it, so that a bundle can be signed again


class PageHasher:
    """The SHA-256 of every 4 KiB page of the bytes fed to it, as a code directory lists them."""

    def __init__(self):
        self.hashes = []
        self.pending = b""
        self.length = 0

    def update(self, data):
        self.length += len(data)
        data = self.pending + data
        whole = len(data) - len(data) % PAGE_SIZE
        for i in range(0, whole, PAGE_SIZE):
            self.hashes.append(hashlib.sha256(data[i:i + PAGE_SIZE]).digest())
        self.pending = data[whole:]
        return self

    def digests(self):
        return self.hashes + ([hashlib.sha256(self.pending).digest()] if self.pending else [])


def _names(identifier):
    return identifier.encode() + b"\0", TEAM.encode() + b"\0"


def signature_size(identifier, entitlements, code_limit):
    """The room a signature takes in the file, known before the code is: its load command says it."""
    ident, team = _names(identifier)
    pages = (code_limit + PAGE_SIZE - 1) // PAGE_SIZE
    directory = 8 + 52 + len(ident) + len(team) + 32 * (SPECIAL_SLOTS + pages)
    ents = 8 + len(plistlib.dumps(entitlements)) if entitlements is not None else 0
    count = 2 + (1 if entitlements is not None else 0)
    return 12 + 8 * count + directory + ents + 8 + CMS_ROOM


def code_signature(identifier, entitlements, signer, adhoc=False, hashes=(), code_limit=0, info_plist=None,
                   code_resources=None):
    """An embedded signature: SuperBlob with a code directory (SHA-256 of each page of the code up to
    code_limit, and of the Info.plist, the CodeResources and the entitlements in the special slots),
    the entitlements and a CMS blob, padded to signature_size."""
    ident, team = _names(identifier)
    header_len = 52
    ents = blob(0xFADE7171, plistlib.dumps(entitlements)) if entitlements is not None else None
    specials = {1: info_plist and hashlib.sha256(info_plist).digest(),
                3: code_resources and hashlib.sha256(code_resources).digest(),
                5: ents and hashlib.sha256(ents).digest()}
    special = b"".join(specials.get(slot) or b"\0" * 32 for slot in range(SPECIAL_SLOTS, 0, -1))
    hash_offset = header_len + len(ident) + len(team) + len(special)
    cd = struct.pack(">IIIIIIIBBBBIII", 0x20200, 0, hash_offset, header_len, SPECIAL_SLOTS, len(hashes),
                     code_limit, 32, 2, 0, 12, 0, 0, header_len + len(ident))
    code_directory = blob(0xFADE0C02, cd + ident + team + special + b"".join(hashes))
    blobs = [(0, code_directory)]
    if ents is not None:
        blobs.append((5, ents))
    cms = b"" if adhoc else cms_sign(signer, code_directory, attached=False)
    if cms:
        _signers[cms] = signer
    blobs.append((0x10000, blob(0xFADE0B01, cms)))
    offset = 12 + 8 * len(blobs)
    index = b""
    body = b""
    for slot, data in blobs:
        index += struct.pack(">II", slot, offset + len(body))
        body += data
    sig = struct.pack(">III", 0xFADE0CC0, offset + len(body), len(blobs)) + index + body
    room = signature_size(identifier, entitlements, code_limit)
    assert len(sig) <= room
    return sig + b"\0" * (room - len(sig))


def _superblob(sig):
    """identifier, entitlements (a dict or None), signer (None for ad hoc) of a signature made here."""
    count = struct.unpack_from(">I", sig, 8)[0]
    identifier, entitlements, signer = None, None, None
    for i in range(count):
        slot, offset = struct.unpack_from(">II", sig, 12 + 8 * i)
        length = struct.unpack_from(">I", sig, offset + 4)[0]
        data = sig[offset + 8:offset + length]
        if slot == 0:
            ident_at = struct.unpack_from(">I", data, 12)[0] - 8
            identifier = data[ident_at:data.index(b"\0", ident_at)].decode()
        elif slot == 5:
            entitlements = plistlib.loads(data)
        elif slot == 0x10000 and data:
            signer = _signers[data]
    return identifier, entitlements, signer


def resign_slice(image, info_plist, code_resources):
    """Signs a thin image made here again over its own bytes, now that the bundle's Info.plist and
    CodeResources are known, in the same room."""
    image = bytearray(image)
    magic = struct.unpack_from("<I", image, 0)[0]
    header = 32 if magic == 0xFEEDFACF else 28
    ncmds = struct.unpack_from("<I", image, 16)[0]
    at = header
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", image, at)
        if cmd == 0x1D:
            offset, room = struct.unpack_from("<II", image, at + 8)
            identifier, entitlements, signer = _superblob(bytes(image[offset:offset + room]))
            sig = code_signature(identifier, entitlements, signer, adhoc=signer is None,
                                 hashes=PageHasher().update(bytes(image[:offset])).digests(), code_limit=offset,
                                 info_plist=info_plist, code_resources=code_resources)
            assert len(sig) == room
            image[offset:offset + room] = sig
            return bytes(image)
        at += size
    return bytes(image)


def resign(binary, info_plist, code_resources):
    """resign_slice for a thin file or each slice of a fat one; anything else comes back unchanged."""
    if len(binary) < 8:
        return binary
    if struct.unpack_from(">I", binary, 0)[0] == 0xCAFEBABE:
        out = bytearray(binary)
        for i in range(struct.unpack_from(">I", binary, 4)[0]):
            _, _, offset, size, _ = struct.unpack_from(">iiIII", binary, 8 + 20 * i)
            out[offset:offset + size] = resign_slice(binary[offset:offset + size], info_plist, code_resources)
        return bytes(out)
    if struct.unpack_from("<I", binary, 0)[0] in (0xFEEDFACF, 0xFEEDFACE):
        return resign_slice(binary, info_plist, code_resources)
    return binary


def macho_parts(identifier, code_size, entitlements=None, signer=None, cpu=CPU_ARM64,
                platform=PLATFORM_IOS, filetype=2, signed=True, adhoc=False, cryptid=0, bitcode=False,
                sdk="26.0", minos="15.0", commands_beyond_file=False):
    """A thin 64-bit little-endian Mach-O as the linker lays one out: header and load commands, then
    `code_size` bytes of code (the caller's), then the signature at the end of __LINKEDIT. Returns
    the bytes before the code and a function that makes the bytes after it from the PageHasher fed
    with the head and the code (and the bundle's Info.plist and CodeResources when known), so that a
    large file can be written in pieces."""
    signer = DISTRIBUTION if signer is None else signer
    segments = [b"__TEXT"] + ([b"__LLVM"] if bitcode else [])
    ncmds = len(segments) + 2 + (1 if signed else 0)
    sizeofcmds = 72 * len(segments) + 24 + 24 + (16 if signed else 0)
    start = 32 + sizeofcmds
    sig_off = start + code_size
    room = signature_size(identifier, entitlements, sig_off) if signed else 0
    total = sig_off + room
    cmds = b""
    for name in segments:
        filesize = total if name == b"__TEXT" else 0
        cmds += struct.pack("<II16sQQQQiiII", 0x19, 72, name, 0, 0x4000, 0, filesize, 5, 5, 0, 0)
    cmds += struct.pack("<IIIIII", 0x32, 24, platform, packed(minos), packed(sdk), 0)
    cmds += struct.pack("<IIIIII", 0x2C, 24, start, code_size, cryptid, 0)
    if signed:
        cmds += struct.pack("<IIII", 0x1D, 16, sig_off, room)
    assert len(cmds) == sizeofcmds
    declared = 0x7FFFFFF0 if commands_beyond_file else sizeofcmds
    header = struct.pack("<IiiIIIII", 0xFEEDFACF, cpu, 0, filetype, ncmds, declared, 0, 0)

    def sign(pages, info_plist=None, code_resources=None):
        if not signed:
            return b""
        return code_signature(identifier, entitlements, signer, adhoc, pages.digests(), sig_off, info_plist,
                              code_resources)
    return header + cmds, sign


def macho32(identifier, entitlements=None, signer=None, sdk="10.3", minos="9.0"):
    """A thin 32-bit armv7 Mach-O as Xcode 8 and older linked one: LC_SEGMENT, LC_VERSION_MIN_IPHONEOS,
    LC_ENCRYPTION_INFO and a signature."""
    signer = DISTRIBUTION if signer is None else signer
    code = bytes(range(256)) * 4
    sizeofcmds = 56 + 16 + 20 + 16
    start = 28 + sizeofcmds
    sig_off = start + len(code)
    room = signature_size(identifier, entitlements, sig_off)
    total = sig_off + room
    cmds = struct.pack("<II16sIIIIiiII", 0x1, 56, b"__TEXT", 0, 0x4000, 0, total, 5, 5, 0, 0)
    cmds += struct.pack("<IIII", 0x25, 16, packed(minos), packed(sdk))
    cmds += struct.pack("<IIIII", 0x21, 20, start, len(code), 0)
    cmds += struct.pack("<IIII", 0x1D, 16, sig_off, room)
    assert len(cmds) == sizeofcmds
    header = struct.pack("<IiiIIII", 0xFEEDFACE, CPU_ARM, CPU_SUBTYPE_ARMV7, 2, 4, sizeofcmds, 0)
    head = header + cmds + code
    return head + code_signature(identifier, entitlements, signer, hashes=PageHasher().update(head).digests(),
                                 code_limit=sig_off)


def macho(identifier, entitlements=None, **kwargs):
    """A whole thin Mach-O with a kilobyte of code."""
    code = bytes(range(256)) * 4
    head, sign = macho_parts(identifier, len(code), entitlements, **kwargs)
    return head + code + sign(PageHasher().update(head + code))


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
        self.first_format = set()  # bundles sealed as signatures before 2014 sealed them: files/rules only
        self.after_seal = []

    def bundle(self, root, info, executable_bytes, xml=False):
        self.files[root + "/Info.plist"] = plistlib.dumps(info, sort_keys=False) if xml else binary_plist(info)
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
        if root in ipa.first_format:
            files = {rel: seal["hash"] for rel, seal in files2.items() if "hash" in seal}
            resources = {"files": files, "rules": {"^.*": True, "^Info\\.plist$": {"omit": True, "weight": 10}}}
        else:
            resources = {"files": {}, "files2": files2, "rules": {"^.*": True}, "rules2": RULES2}
        ipa.files[root + "/_CodeSignature/CodeResources"] = plistlib.dumps(resources)
        sign_bundle(ipa, root)


def sign_bundle(ipa, root):
    """Signs the bundle's executable again over its Info.plist and CodeResources, as codesign's last
    step does; call it again after changing either on purpose."""
    info_bytes = ipa.files.get(root + "/Info.plist")
    if info_bytes is None:
        return
    executable = root + "/" + plistlib.loads(info_bytes).get("CFBundleExecutable", "")
    if executable in ipa.files:
        ipa.files[executable] = resign(ipa.files[executable], info_bytes,
                                       ipa.files.get(root + "/_CodeSignature/CodeResources"))




# ---- ZIP archives as the tools that write IPAs write them ---------------------------------------

def write_zip(path, members, deflate=True, descriptors=False, zip64=False, utf8_flag=True, directories=True,
              separator="/", made_by=0x031E):
    """Writes `members` (name -> bytes, in order) as a ZIP archive byte by byte, so that every shape the
    tools write can be made: folder entries or none (directories), deflated or stored members,
    sizes and CRC after the data in data descriptors (as streaming writers such as ditto and Xcode's
    export write them), Zip64 extra fields and end records, UTF-8 names with the language flag or
    without it (utf8_flag), and another separator (Windows tools that write backslashes)."""
    entries = []
    seen = set()
    for name, data in members.items():
        if directories:
            parts = name.split("/")[:-1]
            for i in range(1, len(parts) + 1):
                folder = "/".join(parts[:i]) + "/"
                if folder not in seen:
                    seen.add(folder)
                    entries.append((folder, b""))
        entries.append((name, data))
    out = bytearray()
    central = bytearray()
    for name, data in entries:
        folder = name.endswith("/")
        raw = name.replace("/", separator).encode("utf-8") if not folder or separator == "/" else \
            name[:-1].replace("/", separator).encode("utf-8") + separator.encode()
        flags = (0x800 if utf8_flag and not name.isascii() else 0) | (0x08 if descriptors else 0)
        method = 8 if deflate and not folder else 0
        if method == 8:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            stored = c.compress(data) + c.flush()
        else:
            stored = data
        crc = zlib.crc32(data)
        offset = len(out)
        version = 45 if zip64 else 20
        local_crc, local_csize, local_usize = (0, 0, 0) if descriptors else (crc, len(stored), len(data))
        local_extra = b""
        if zip64:
            local_extra = struct.pack("<HHQQ", 1, 16, local_usize, local_csize)
            local_csize = local_usize = 0xFFFFFFFF
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, flags, method, 0x6C2E, 0x5A8F, local_crc,
                           local_csize, local_usize, len(raw), len(local_extra)) + raw + local_extra
        out += stored
        if descriptors:
            if zip64:
                out += struct.pack("<IIQQ", 0x08074B50, crc, len(stored), len(data))
            else:
                out += struct.pack("<IIII", 0x08074B50, crc, len(stored), len(data))
        mode = (0o40755 if folder else 0o100644) << 16 | (0x10 if folder else 0)
        if zip64:
            extra = struct.pack("<HHQQQ", 1, 24, len(data), len(stored), offset)
            csize = usize = offs = 0xFFFFFFFF
        else:
            extra, csize, usize, offs = b"", len(stored), len(data), offset
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, version, flags, method, 0x6C2E, 0x5A8F,
                               crc, csize, usize, len(raw), len(extra), 0, 0, 0, mode, offs) + raw + extra
    cd_offset = len(out)
    out += central
    if zip64:
        end64 = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(entries), len(entries),
                           len(central), cd_offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, end64, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), cd_offset, 0)
    with open(path, "wb") as f:
        f.write(out)
    os.chmod(path, 0o644)
    return path
