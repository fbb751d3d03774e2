"""Writes the IPA fixtures of the IPA check's tests into the directory given as argument.

Every fixture is a small App-Store-shaped IPA (an app, a framework, an extension) with one fault.
The Mach-O files are assembled byte by byte (header, load commands, an embedded signature with its
code directory, entitlements and a CMS signature), the provisioning profiles are real CMS
signatures made with the OpenSSL command line, and each bundle's _CodeSignature/CodeResources
seals the bundle's files with their SHA-256. "clean.ipa" holds no fault at all.
"""
import datetime
import os
import plistlib
import struct
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import ipa_builder  # noqa: E402
from ipa_builder import (CPU_X86_64, OTHER, PLATFORM_IOS_SIMULATOR, Ipa,  # noqa: E402,F401
                         app_info, app_resources, binary_plist, entitlements_for, fat, macho, profile_for, seal)

out = sys.argv[1]
# Further arguments name the only fixtures to write.
only = set(sys.argv[2:])


def wanted(name):
    return not only or name in only

# The day the tests check on; the profiles expire 300 days after it.
NOW = ipa_builder.NOW = datetime.datetime(2026, 12, 16, tzinfo=datetime.timezone.utc)


APP = "Payload/Demo.app"
KIT = APP + "/Frameworks/Kit.framework"
SHARE = APP + "/PlugIns/Share.appex"

APP_INFO = dict(app_info("Demo", "com.example.demo", "1.2.3", "42"), NSCameraUsageDescription="Scans receipts.")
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


def clean_ipa(info=None, kit_info=None, share_info=None):
    app_info = dict(info or APP_INFO)
    kit_info = dict(kit_info or KIT_INFO)
    share_info = dict(share_info or SHARE_INFO)
    ipa = Ipa()
    ipa.bundle(APP, app_info, macho(app_info["CFBundleIdentifier"],
                                    entitlements_for(app_info["CFBundleIdentifier"])))
    ipa.files.update(app_resources(APP, app_info["CFBundleIdentifier"]))
    ipa.files[APP + "/PrivacyInfo.xcprivacy"] = plistlib.dumps(PRIVACY)
    ipa.bundle(KIT, kit_info, macho(kit_info.get("CFBundleIdentifier", "com.example.kit"), None, filetype=6))
    ipa.files[KIT + "/PrivacyInfo.xcprivacy"] = plistlib.dumps(PRIVACY)
    ipa.bundle(SHARE, share_info, macho(share_info["CFBundleIdentifier"],
                                        entitlements_for(share_info["CFBundleIdentifier"])))
    ipa.files[SHARE + "/embedded.mobileprovision"] = profile_for(share_info["CFBundleIdentifier"])
    return ipa


def write(name, ipa, extra_entries=(), sealed=True):
    if not wanted(name):
        return None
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
    if not wanted(name):
        return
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
# Edits after signing: the signature binds the Info.plist, the CodeResources and every code page.
variant("edited-build-number.ipa", after_seal=lambda i: i.files.__setitem__(
    APP + "/Info.plist", binary_plist(dict(APP_INFO, CFBundleVersion="43"))))


def patch_code(ipa):
    code = bytearray(ipa.files[APP + "/Demo"])
    code[600] ^= 0x01  # inside the code the first page hashes
    ipa.files[APP + "/Demo"] = bytes(code)


variant("edited-code.ipa", after_seal=patch_code)


def edit_code_resources(ipa):
    resources = plistlib.loads(ipa.files[KIT + "/_CodeSignature/CodeResources"])
    resources["files2"].pop("PrivacyInfo.xcprivacy")
    ipa.files[KIT + "/_CodeSignature/CodeResources"] = plistlib.dumps(resources)


variant("edited-code-resources.ipa", after_seal=edit_code_resources)
# Info.plist of every bundle.
variant("version-format.ipa", kit_info=dict(KIT_INFO, CFBundleShortVersionString="2.0.1.0"))
variant("version-missing.ipa", kit_info={k: v for k, v in KIT_INFO.items() if k != "CFBundleVersion"})
variant("short-version-missing.ipa", kit_info=dict(KIT_INFO, CFBundleShortVersionString=""))
variant("duplicate-bundle-id.ipa", share_info=dict(SHARE_INFO, CFBundleIdentifier="com.example.demo"))
variant("purpose-string-empty.ipa", info=with_app_info(NSCameraUsageDescription=""))
# Layout.
def nested_framework(ipa):
    inner = KIT + "/Frameworks/Inner.framework"
    ipa.bundle(inner, dict(KIT_INFO, CFBundleExecutable="Inner", CFBundleIdentifier="com.example.inner"),
               macho("com.example.inner", None, filetype=6))
variant("nested-frameworks.ipa", nested_framework)
variant("stray-binary.ipa", lambda i: i.files.__setitem__(APP + "/helper", macho("com.example.helper", None)))
# The app's Info.plist.
variant("ipad-orientations.ipa", info=with_app_info(UISupportedInterfaceOrientations__ipad=["UIInterfaceOrientationPortrait"]))
variant("ipad-launch-screen.ipa", info=with_app_info(UILaunchStoryboardName=None))
variant("icon-name-missing.ipa", info=with_app_info(CFBundleIconName=None))
variant("asset-catalog-missing.ipa", lambda i: i.files.pop(APP + "/Assets.car"))
variant("sdk-old.ipa", info=with_app_info(DTPlatformVersion="18.5", DTSDKName="iphoneos18.5"))
variant("minimum-os-low.ipa", info=with_app_info(MinimumOSVersion="14.0"))
variant("export-compliance-missing.ipa", info=with_app_info(ITSAppUsesNonExemptEncryption=None))
variant("background-processing.ipa", info=with_app_info(UIBackgroundModes=["processing"]))
# Privacy manifests.
variant("privacy-invalid.ipa", lambda i: i.files.__setitem__(KIT + "/PrivacyInfo.xcprivacy", plistlib.dumps(dict(PRIVACY, NSPrivacyTrackingReason="none"))))
variant("privacy-category.ipa", lambda i: i.files.__setitem__(APP + "/PrivacyInfo.xcprivacy", plistlib.dumps(dict(PRIVACY, NSPrivacyAccessedAPITypes=[
    {"NSPrivacyAccessedAPIType": "UserDefaults", "NSPrivacyAccessedAPITypeReasons": ["CA92.1"]}]))))
# A user-defaults code under file timestamps: that list is Apple's whole one, so an error.
variant("privacy-reason.ipa", lambda i: i.files.__setitem__(APP + "/PrivacyInfo.xcprivacy", plistlib.dumps(dict(PRIVACY, NSPrivacyAccessedAPITypes=[
    {"NSPrivacyAccessedAPIType": "NSPrivacyAccessedAPICategoryFileTimestamp", "NSPrivacyAccessedAPITypeReasons": ["CA92.1"]}]))))
# A code outside the disk-space codes known here: Apple lists more of them, so only a warning.
variant("privacy-reason-unlisted.ipa", lambda i: i.files.__setitem__(APP + "/PrivacyInfo.xcprivacy", plistlib.dumps(dict(PRIVACY, NSPrivacyAccessedAPITypes=[
    {"NSPrivacyAccessedAPIType": "NSPrivacyAccessedAPICategoryDiskSpace", "NSPrivacyAccessedAPITypeReasons": ["0000.1"]}]))))

# A user-defaults code under disk space: Apple lists it for another category, so an error even there.
variant("privacy-reason-other-category.ipa", lambda i: i.files.__setitem__(APP + "/PrivacyInfo.xcprivacy", plistlib.dumps(dict(PRIVACY, NSPrivacyAccessedAPITypes=[
    {"NSPrivacyAccessedAPIType": "NSPrivacyAccessedAPICategoryDiskSpace", "NSPrivacyAccessedAPITypeReasons": ["CA92.1"]}]))))
# Every category with every reason Apple lists today, as React Native and Firebase manifests declare them.
CURRENT_REASONS = {
    "NSPrivacyAccessedAPICategoryFileTimestamp": ["DDA9.1", "C617.1", "3B52.1", "0A2A.1"],
    "NSPrivacyAccessedAPICategorySystemBootTime": ["35F9.1", "8FFB.1", "3D61.1"],
    "NSPrivacyAccessedAPICategoryDiskSpace": ["85F4.1", "E174.1", "7D9E.1", "B728.1"],
    "NSPrivacyAccessedAPICategoryActiveKeyboards": ["3EC4.1", "54BD.1"],
    "NSPrivacyAccessedAPICategoryUserDefaults": ["CA92.1", "1C8F.1", "C56D.1", "AC6B.1"],
}
variant("privacy-reasons-current.ipa", lambda i: i.files.__setitem__(APP + "/PrivacyInfo.xcprivacy", plistlib.dumps(dict(PRIVACY, NSPrivacyAccessedAPITypes=[
    {"NSPrivacyAccessedAPIType": category, "NSPrivacyAccessedAPITypeReasons": reasons}
    for category, reasons in CURRENT_REASONS.items()]))))

# The IPA's own strings with terminal controls: a version that would clear the screen, and a member name
# with a C1 control sequence introducer that would do the same. (A name's C0 controls never reach the
# check: libzip refuses them in a name marked UTF-8 and reads an unmarked one as CP437 glyphs.)
variant("terminal-controls.ipa", kit_info=dict(KIT_INFO, CFBundleShortVersionString="2.0\x1b]0;owned\x07\x1b[2J\r\n1.0"),
        after_seal=lambda i: i.files.__setitem__(APP + "/notes\x9b2J.txt", b"added later"))

# Several faults at once, as the screenshots of the list of findings show them.
variant("several-findings.ipa", lambda i: (app_profile(i, devices=["00008030-001A2B3C4D5E6F70"], get_task_allow=True),
                                           kit_binary(i, platform=PLATFORM_IOS_SIMULATOR)),
        info=with_app_info(DTPlatformVersion="18.5", DTSDKName="iphoneos18.5", ITSAppUsesNonExemptEncryption=None))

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
    if path is None:
        return
    data = bytearray(open(path, "rb").read())
    # The first member's data: flip a byte inside the deflated bytes of Assets.car's entry.
    at = data.find(b"Payload/Demo.app/Assets.car")
    name_len, extra_len = struct.unpack_from("<HH", data, at - 4)
    data[at + name_len + extra_len + 2] ^= 0xFF
    open(path, "wb").write(data)


damaged()


def many_entries(count=100000):
    if not wanted("hostile-many-entries.ipa"):
        return
    ipa = clean_ipa()
    seal(ipa)
    path = os.path.join(out, "hostile-many-entries.ipa")
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as z:
        for member, data in sorted(ipa.files.items()):
            z.writestr(member, data)
        for n in range(count):
            z.writestr("Symbols/%08d.symbols" % n, b"")


many_entries()
if wanted("not-an-ipa.ipa"):
    open(os.path.join(out, "not-an-ipa.ipa"), "wb").write(b"this is no zip archive\n")
write("no-app.ipa", Ipa(), extra_entries=[("Payload/readme.txt", b"hello")], sealed=False)


# Archives built to fool or exhaust the reading of an IPA.
def zip_entries(path, entries, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", compression=compression) as z:
        for member, data in entries:
            z.writestr(member, data)


def sealed_members(ipa=None):
    ipa = ipa or clean_ipa()
    seal(ipa)
    return sorted(ipa.files.items())


def add_central_aliases(path, member, aliases):
    """Appends central-directory entries that point at `member`'s data under other names, as an
    archive whose entries overlap one large deflated member does."""
    data = bytearray(open(path, "rb").read())
    end = data.rfind(b"PK\x05\x06")
    count, cd_size, cd_offset = struct.unpack_from("<HII", data, end + 10)
    central = bytes(data[cd_offset:cd_offset + cd_size])
    at = central.find(b"PK\x01\x02" + central[4:4])
    record = None
    pos = 0
    while pos < len(central):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", central, pos + 28)
        size = 46 + name_len + extra_len + comment_len
        if central[pos + 46:pos + 46 + name_len] == member.encode():
            record = central[pos:pos + size]
        pos += size
    assert record is not None and at >= 0
    extra = b""
    for alias in aliases:
        name = alias.encode()
        extra += record[:28] + struct.pack("<H", len(name)) + record[30:46] + name
    tail = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count + len(aliases), count + len(aliases),
                       cd_size + len(extra), cd_offset, 0)
    open(path, "wb").write(bytes(data[:cd_offset + cd_size]) + extra + tail)


if wanted("hostile-duplicate.ipa"):
    # Python's zipfile in append mode writes a second entry of the same name.
    path = os.path.join(out, "hostile-duplicate.ipa")
    zip_entries(path, sealed_members())
    with zipfile.ZipFile(path, "a") as z:
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            z.writestr(APP + "/Info.plist", binary_plist(dict(APP_INFO, CFBundleVersion="43")))
if wanted("hostile-encrypted.ipa"):
    path = os.path.join(out, "hostile-encrypted.ipa")
    zip_entries(path, sealed_members(), compression=zipfile.ZIP_STORED)
    data = bytearray(open(path, "rb").read())
    # The "encrypted" bit of the general-purpose flags, in the local and the central header of Info.plist.
    for signature, flags_at in ((b"PK\x03\x04" , 6), (b"PK\x01\x02", 8)):
        pos = data.find(signature)
        while pos >= 0:
            name_at = pos + (30 if signature == b"PK\x03\x04" else 46)
            if data[name_at:name_at + len(APP + "/Info.plist")] == (APP + "/Info.plist").encode():
                struct.pack_into("<H", data, pos + flags_at, struct.unpack_from("<H", data, pos + flags_at)[0] | 1)
            pos = data.find(signature, pos + 4)
    open(path, "wb").write(data)
if wanted("hostile-overlap.ipa"):
    path = os.path.join(out, "hostile-overlap.ipa")
    zip_entries(path, sealed_members() + [(APP + "/big.bin", b"\0" * (8 << 20))])
    add_central_aliases(path, APP + "/big.bin", ["%s/big%03d.bin" % (APP, n) for n in range(200)])
if wanted("hostile-deep-names.ipa"):
    zip_entries(os.path.join(out, "hostile-deep-names.ipa"),
                sealed_members() + [(APP + "/" + "d/" * 200 + "leaf", b"x")])
if wanted("hostile-kept-metadata.ipa"):
    manifests = [(APP + "/M%02d.bundle/PrivacyInfo.xcprivacy" % n, b" " * (7 << 20)) for n in range(20)]
    zip_entries(os.path.join(out, "hostile-kept-metadata.ipa"), sealed_members() + manifests)


def many_bundles(count=1500):
    ipa = clean_ipa()
    for n in range(count):
        ipa.files[KIT + "/Inner%04d.framework/Info.plist" % n] = binary_plist(
            {"CFBundleIdentifier": "com.example.inner%d" % n, "CFBundleShortVersionString": "1.0",
             "CFBundleVersion": "1"})
        ipa.files[KIT + "/Inner%04d.framework/res.txt" % n] = b"r"
    return ipa


def slow_rules(ipa):
    """Omit rules written to backtrack, and a file name that makes them."""
    resources = plistlib.loads(ipa.files[APP + "/_CodeSignature/CodeResources"])
    for n in range(200):
        resources["rules2"]["^(a+)+(b+)+(c+)+%d$" % n] = {"omit": True, "weight": 3000}
    ipa.files[APP + "/_CodeSignature/CodeResources"] = plistlib.dumps(resources)
    ipa_builder.sign_bundle(ipa, APP)
    ipa.files[APP + "/" + "a" * 60 + "d"] = b"added"


variant("hostile-rules2.ipa", after_seal=slow_rules)
if wanted("hostile-many-bundles.ipa"):
    write("hostile-many-bundles.ipa", many_bundles())
