"""Writes IPAs shaped like the builds users really upload into the directory given as argument.

Each fixture is an app as one tool writes it: Xcode's App Store export (binary Info.plist, the icon
name nested in CFBundleIcons, an asset catalog, SwiftSupport/ and Symbols/ beside Payload/, folder
entries and data descriptors), `ditto` (resource forks under __MACOSX/, UTF-8 names without the
language flag), React Native and Cordova (XML Info.plist, build numbers such as "1.0.0", a XIB launch
screen), a store download (iTunesMetadata.plist, iTunesArtwork), Windows zip tools (backslashes, no
folder entries), streamed and Zip64 archives, fat and thin executables, an app extension and an
embedded framework, sealed resources of both formats; and the archives that are no IPA at all
(Payload/ under another folder, payload/ in lower case, a PNG named .ipa). The ZIP bytes are written
by ipa_builder.write_zip, so that each tool's shape is the one it writes.
"""
import os
import plistlib
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import ipa_builder  # noqa: E402
from ipa_builder import (Ipa, entitlements_for, fat, macho, macho32, profile_for, seal,  # noqa: E402
                         write_zip)

out = sys.argv[1]
only = set(sys.argv[2:])
APP = "Payload/Demo.app"
KIT = APP + "/Frameworks/Kit.framework"
SHARE = APP + "/PlugIns/Share.appex"
BUNDLE_ID = "com.example.demo"


def xcode_info(version, build, **changes):
    """The Info.plist Xcode 26 writes: the icon name only inside CFBundleIcons (and ~ipad)."""
    info = {
        "BuildMachineOSBuild": "25B78",
        "CFBundleDevelopmentRegion": "en",
        "CFBundleExecutable": "Demo",
        "CFBundleIcons": {"CFBundlePrimaryIcon": {"CFBundleIconFiles": ["AppIcon60x60"],
                                                  "CFBundleIconName": "AppIcon"}},
        "CFBundleIcons~ipad": {"CFBundlePrimaryIcon": {"CFBundleIconFiles": ["AppIcon60x60", "AppIcon76x76"],
                                                       "CFBundleIconName": "AppIcon"}},
        "CFBundleIdentifier": BUNDLE_ID,
        "CFBundleInfoDictionaryVersion": "6.0",
        "CFBundleName": "Demo",
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleSupportedPlatforms": ["iPhoneOS"],
        "CFBundleVersion": build,
        "DTPlatformName": "iphoneos",
        "DTPlatformVersion": "26.0",
        "DTSDKName": "iphoneos26.0",
        "DTXcode": "2610",
        "ITSAppUsesNonExemptEncryption": False,
        "LSRequiresIPhoneOS": True,
        "MinimumOSVersion": "15.0",
        "UIDeviceFamily": [1, 2],
        "UILaunchStoryboardName": "LaunchScreen",
        "UISupportedInterfaceOrientations": ["UIInterfaceOrientationPortrait"],
        "UISupportedInterfaceOrientations~ipad": [
            "UIInterfaceOrientationPortrait", "UIInterfaceOrientationPortraitUpsideDown",
            "UIInterfaceOrientationLandscapeLeft", "UIInterfaceOrientationLandscapeRight"],
    }
    for key, value in changes.items():
        key = key.replace("__", "~")
        if value is None:
            info.pop(key, None)
        else:
            info[key] = value
    return info


def build_app(info, xml=False, executable="arm64", launch="storyboardc", extension="arm64", framework=True,
              first_format=False, resources=None):
    """An app as Xcode builds it: executable, profile, asset catalog, icons, launch screen, Swift
    libraries, an app extension and an embedded framework, each bundle sealed."""
    ipa = Ipa()
    entitlements = entitlements_for(BUNDLE_ID)
    binaries = {
        "arm64": lambda: macho(BUNDLE_ID, entitlements),
        "fat": lambda: fat(macho32(BUNDLE_ID, entitlements), macho(BUNDLE_ID, entitlements)),
        "armv7": lambda: macho32(BUNDLE_ID, entitlements),
        "none": lambda: None,
    }
    ipa.bundle(APP, info, binaries[executable](), xml=xml)
    ipa.files[APP + "/embedded.mobileprovision"] = profile_for(BUNDLE_ID)
    ipa.files[APP + "/Assets.car"] = b"BOMStore" + b"\0" * 56
    ipa.files[APP + "/AppIcon60x60@2x.png"] = b"\x89PNG\r\n\x1a\n" + b"\0" * 24
    ipa.files[APP + "/PkgInfo"] = b"APPL????"
    if launch == "storyboardc":
        ipa.files[APP + "/Base.lproj/LaunchScreen.storyboardc/Info.plist"] = \
            ipa_builder.binary_plist({"UIStoryboardVersion": 1})
        ipa.files[APP + "/Base.lproj/LaunchScreen.storyboardc/01J-lp-oVM-view-Ze5-6b-2t3.nib"] = b"NIBArchive"
    elif launch == "nib-file":
        ipa.files[APP + "/Base.lproj/LaunchScreen.nib"] = b"NIBArchive" + b"\0" * 16
    elif launch == "nib-folder":
        ipa.files[APP + "/LaunchScreen.nib/objects-13.0+.nib"] = b"NIBArchive" + b"\0" * 16
        ipa.files[APP + "/LaunchScreen.nib/runtime.nib"] = b"NIBArchive" + b"\0" * 16
    ipa.files[APP + "/Frameworks/libswiftCore.dylib"] = macho("libswiftCore", None, filetype=6)
    if framework:
        kit = {"CFBundleExecutable": "Kit", "CFBundleIdentifier": "com.example.kit",
               "CFBundlePackageType": "FMWK", "CFBundleShortVersionString": "2.0.1", "CFBundleVersion": "7",
               "MinimumOSVersion": "15.0"}
        ipa.bundle(KIT, kit, macho("com.example.kit", None, filetype=6), xml=xml)
    if extension:
        share_id = BUNDLE_ID + ".share"
        share = {"CFBundleExecutable": "Share", "CFBundleIdentifier": share_id, "CFBundlePackageType": "XPC!",
                 "CFBundleShortVersionString": info.get("CFBundleShortVersionString", "1.0"),
                 "CFBundleVersion": info.get("CFBundleVersion", "1"), "MinimumOSVersion": "15.0",
                 "NSExtension": {"NSExtensionPointIdentifier": "com.apple.share-services"}}
        share_binary = macho(share_id, entitlements_for(share_id)) if extension == "arm64" else \
            macho32(share_id, entitlements_for(share_id))
        ipa.bundle(SHARE, share, share_binary, xml=xml)
        ipa.files[SHARE + "/embedded.mobileprovision"] = profile_for(share_id)
    for name, data in (resources or {}).items():
        ipa.files[APP + "/" + name] = data
    if first_format:
        ipa.first_format.add(APP)
    seal(ipa)
    return ipa


def members(ipa, beside=None, before=None):
    """The archive's members in the order the tools write them: what lies beside Payload/ first when
    given as `before`, then the app, then `beside`."""
    result = dict(before or {})
    for name, data in sorted(ipa.files.items()):
        result[name] = data
    result.update(beside or {})
    return result


def wanted(name):
    return not only or name in only


def fixture(name, ipa_members, **zip_options):
    if wanted(name):
        write_zip(os.path.join(out, name), ipa_members, **zip_options)


SWIFT_SUPPORT = {"SwiftSupport/iphoneos/libswiftCore.dylib": macho("libswiftCore", None, filetype=6)}
SYMBOLS = {"Symbols/8D1A4C1E-3F7B-3C55-9E4B-1A2B3C4D5E6F.symbols": b"\0" * 64}

# Xcode 26's App Store export: binary Info.plist, icon name nested, folder entries, data descriptors.
fixture("xcode-export.ipa", members(build_app(xcode_info("2.1", "210")), beside={**SWIFT_SUPPORT, **SYMBOLS}),
        descriptors=True)
# The same app whose launch screen is a compiled XIB (a file in Base.lproj, or a folder at the top).
fixture("xcode-xib-launch.ipa", members(build_app(xcode_info("2.1", "211"), launch="nib-file")), descriptors=True)
fixture("xcode-nib-folder.ipa", members(build_app(xcode_info("2.1", "212"), launch="nib-folder")))
# ditto -c -k --sequesterRsrc --keepParent: resource forks under __MACOSX/, UTF-8 names without the flag.
fixture("ditto.ipa", members(
    build_app(xcode_info("2.1", "213"), resources={"fr.lproj/Réglages.strings": b"\"a\" = \"b\";\n"}),
    beside={"__MACOSX/Payload/Demo.app/._Info.plist": b"\0\x05\x16\x07" + b"\0" * 28}),
    descriptors=True, utf8_flag=False)
# The same names with the language flag, as Info-ZIP writes them.
fixture("utf8-flag.ipa", members(
    build_app(xcode_info("2.1", "214"), resources={"fr.lproj/Réglages.strings": b"\"a\" = \"b\";\n"})),
    utf8_flag=True)
# React Native: XML Info.plist, main.jsbundle and assets/, a XIB launch screen.
fixture("react-native.ipa", members(build_app(
    xcode_info("1.0", "1", NSAppTransportSecurity={"NSAllowsLocalNetworking": True}), xml=True, launch="nib-file",
    resources={"main.jsbundle": b"var __BUNDLE_START_TIME__=1;\n", "assets/node_modules/logo.png": b"\x89PNG"})),
    directories=False)
# Cordova: XML Info.plist, CFBundleVersion "1.0.0", www/.
fixture("cordova.ipa", members(build_app(
    xcode_info("1.0.0", "1.0.0", CFBundleIconName="AppIcon"), xml=True, extension=None,
    resources={"www/index.html": b"<!DOCTYPE html>\n", "www/cordova.js": b"// cordova\n"})))
# A date as the build number.
fixture("dated-build.ipa", members(build_app(xcode_info("3.0", "20130712"))))
# A store download: iTunesMetadata.plist and iTunesArtwork beside Payload/ (a binary without cryptid 1,
# as a re-exported download has).
fixture("store-download.ipa", members(build_app(xcode_info("2.2", "220")), beside={
    "iTunesMetadata.plist": plistlib.dumps({"itemName": "Demo", "softwareVersionBundleId": BUNDLE_ID}),
    "iTunesArtwork": b"\x89PNG\r\n\x1a\n" + b"\0" * 24, **SWIFT_SUPPORT}))
# Streamed: stored and deflated members mixed, data descriptors; Zip64 extra fields and end records.
fixture("streamed-stored.ipa", members(build_app(xcode_info("2.3", "230"))), deflate=False, descriptors=True)
fixture("zip64.ipa", members(build_app(xcode_info("2.3", "231"))), zip64=True)
fixture("zip64-streamed.ipa", members(build_app(xcode_info("2.3", "232"))), zip64=True, descriptors=True)
# A Windows tool that writes "/" but no folder entries, made on a FAT system.
fixture("windows-slashes.ipa", members(build_app(xcode_info("2.4", "240"))), directories=False, made_by=0x0014)
# Executables: fat armv7+arm64 (fine), armv7 only (no 64-bit support), an armv7-only extension.
fixture("fat-armv7-arm64.ipa", members(build_app(xcode_info("2.5", "250"), executable="fat")))
fixture("armv7-only.ipa", members(build_app(xcode_info("2.5", "251"), executable="armv7")))
fixture("appex-armv7.ipa", members(build_app(xcode_info("2.5", "252"), extension="armv7")))
# CFBundleExecutable names a file the bundle does not hold.
fixture("executable-missing.ipa", members(build_app(xcode_info("2.5", "253"), executable="none")))
# Sealed resources of the first format (signed before 2014): files/rules, no files2/rules2.
fixture("first-format-seal.ipa", members(build_app(xcode_info("2.6", "260"), first_format=True)))
# A CI step that raised CFBundleVersion in the exported IPA, after signing.
edited = build_app(xcode_info("2.6", "261"))
edited.files[APP + "/Info.plist"] = ipa_builder.binary_plist(xcode_info("2.6", "262"))
fixture("edited-after-export.ipa", members(edited))
# Built with the iOS 10.3 SDK (fat armv7+arm64, no asset catalog, no icon name): only the SDK is
# refused; the icon rules came with iOS 11.
old = build_app(xcode_info("2.7", "270", CFBundleIcons=None, CFBundleIcons__ipad=None, DTPlatformVersion="10.3",
                           DTSDKName="iphoneos10.3", UIDeviceFamily=[1], MinimumOSVersion="15.0"),
                executable="fat")
old.files.pop(APP + "/Assets.car")
seal(old)
fixture("old-sdk.ipa", members(old))
# Info.plist values App Store Connect refuses before anything else.
fixture("no-short-version.ipa", members(build_app(xcode_info("2.8", "280", CFBundleShortVersionString=None))))
fixture("bad-build-version.ipa", members(build_app(xcode_info("2.8", "1.0b3"))))
fixture("bad-short-version.ipa", members(build_app(xcode_info("2.8.0.1", "281"))))

# Archives that are no IPA.
plain = members(build_app(xcode_info("9.0", "900")))
fixture("windows-backslashes.ipa", plain, directories=False, separator="\\", made_by=0x0014)
fixture("nested-payload.ipa", {"app/" + name: data for name, data in plain.items()})
fixture("lowercase-payload.ipa", {"payload/" + name[len("Payload/"):]: data for name, data in plain.items()})
fixture("no-app.ipa", {"README.md": b"# Demo\n", "Payload/readme.txt": b"hello"})
fixture("two-apps.ipa", {**plain, **{name.replace("Demo.app", "Other.app"): data for name, data in plain.items()
                                     if name.startswith(APP + "/")}})
if wanted("png.ipa"):
    with open(os.path.join(out, "png.ipa"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + struct.pack(">I4sIIBBBBB", 13, b"IHDR", 1, 1, 8, 6, 0, 0, 0))
