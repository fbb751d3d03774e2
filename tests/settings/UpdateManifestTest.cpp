/*
 * Checks how the update manifest is read and used, by plain function calls with no server or
 * window. Most tests walk a table of cases, and SCOPED_TRACE names the failing row. A manifest is
 * first parsed into an UpdateManifest, which then answers which address and SHA-256 belong to a
 * platform and format; version comparison and the naming of the downloaded file are separate
 * functions. Errors are compared by their full text, so a change of wording in the parser has to
 * be made in these tables too.
 */
#include "core/update/UpdateManifest.h"
#include "core/net/Json.h"

#include "core/errors/Error.h"

#include <QUrl>

#include <gtest/gtest.h>

// The running version is the first argument and the manifest's the second, so swapping them turns
// most results around.
TEST(UpdateManifest, NewerTestComparesTheFirstThreePartsAsNumbers) {
    struct Case {
        const char* current;
        const char* remote;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.3", "1.2.4", true},    {"1.2.3", "1.2.3", false},   {"1.2.3", "1.2.2", false},
        {"1.2.9", "1.10.0", true},   {"1.10.0", "1.9.9", false},  {"1.2.3", "1.2.3.1", false},
        {"1.2.3", "1.2.4.0", true},  {"1.2.3.9", "1.2.3", false}, {"0.9.9", "1.0.0", true},
        {"2.0.0", "1.99.99", false}, {"1.2.3", "01.02.04", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " vs " + c.remote);
        EXPECT_EQ(isNewerVersion(QString::fromLatin1(c.current), QString::fromLatin1(c.remote)), c.newer);
    }
}

TEST(UpdateManifest, VersionsThatAreNotThreeDecimalPartsFail) {
    struct Case {
        const char* version;
        const char* text;
    };
    // Each part is checked before the parts are counted: the empty string has one empty part and
    // is reported as an invalid part, while "1" is a valid number and fails only for being too
    // short. Signs and blanks are refused, though common number conversions accept them. The long
    // part has 19 digits and exceeds 9223372036854775807, the largest signed 64-bit value, so it
    // must fail and not wrap round.
    const Case cases[] = {
        {"1.3", "FormatException: Version \"1.3\" has fewer than three parts"},
        {"1", "FormatException: Version \"1\" has fewer than three parts"},
        {"", "FormatException: Invalid version part \"\" in \"\""},
        {"1.x.0", "FormatException: Invalid version part \"x\" in \"1.x.0\""},
        {"1..0", "FormatException: Invalid version part \"\" in \"1..0\""},
        {"1.2.-3", "FormatException: Invalid version part \"-3\" in \"1.2.-3\""},
        {"1.2.+3", "FormatException: Invalid version part \"+3\" in \"1.2.+3\""},
        {"1.2. 3", "FormatException: Invalid version part \" 3\" in \"1.2. 3\""},
        // Every part must be a number, even one after the third.
        {"1.2.3.x", "FormatException: Invalid version part \"x\" in \"1.2.3.x\""},
        {"v1.2.3", "FormatException: Invalid version part \"v1\" in \"v1.2.3\""},
        {"1.2.9999999999999999999", "FormatException: Invalid version part \"9999999999999999999\" in "
                                    "\"1.2.9999999999999999999\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        try {
            // The result is dropped; only the exception matters. Reaching the next line means the
            // bad version was accepted.
            versionParts(QString::fromLatin1(c.version));
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.text(), QString::fromLatin1(c.text));
        }
        // Either side failing fails the comparison.
        EXPECT_THROW(isNewerVersion(QStringLiteral("1.0.0"), QString::fromLatin1(c.version)), FormatError);
        // The running version is checked as strictly as the remote one, so a bad version on this
        // side is not quietly taken as older.
        EXPECT_THROW(isNewerVersion(QString::fromLatin1(c.version), QStringLiteral("1.0.0")), FormatError);
    }
}

TEST(UpdateManifest, ReadsTheKeysAndTheirTypes) {
    // The SHA-256 mixes upper and lower case to show below that it is stored in lower case, the
    // form in which a computed digest is written when the two are compared.
    const Json full = Json::parse(R"({"version":"1.4.0","description":"notes","download_url_android":"a",
        "download_url_ios":"i","download_url_windows":"w","download_url_linux":"l","forceUpdate":true,
        "sha256":"ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789"})");
    const UpdateManifest parsed = parseUpdateManifest(full);
    EXPECT_EQ(parsed.version, "1.4.0");
    EXPECT_EQ(parsed.description, "notes");
    EXPECT_EQ(parsed.installerAddress("download_url_android"), "a");
    EXPECT_EQ(parsed.installerAddress("download_url_ios"), "i");
    EXPECT_EQ(parsed.installerAddress("download_url_windows"), "w");
    EXPECT_EQ(parsed.installerAddress("download_url_linux"), "l");
    // A key the manifest does not know gives an empty address, not an error.
    EXPECT_EQ(parsed.installerAddress("download_url_mac"), "");
    EXPECT_TRUE(parsed.forceUpdate);
    EXPECT_EQ(parsed.sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");

    // The smallest manifest that is accepted. The Windows address may be null and is then read as
    // empty, while the Linux address, "forceUpdate" and "sha256" may be left out altogether.
    const Json least = Json::parse(
        R"({"version":"1.4.0","description":"","download_url_android":"","download_url_ios":"","download_url_windows":null})");
    const UpdateManifest minimal = parseUpdateManifest(least);
    EXPECT_EQ(minimal.downloadUrlWindows, "");
    EXPECT_EQ(minimal.downloadUrlLinux, "");
    // A missing "forceUpdate" means an optional update.
    EXPECT_FALSE(minimal.forceUpdate);
    EXPECT_EQ(minimal.sha256, "");

    struct Case {
        const char* name;
        const char* key;
        Json value; // null: the key is removed
        const char* text;
    };
    // A missing key, a wrong type and a wrong format each have their own message. Values are not
    // converted: the text "true" and the number 1 are both refused for "forceUpdate". A "sha256"
    // of the wrong type is a TypeError, but a text that is too short, or has 64 characters that
    // are not hexadecimal, is a FormatException.
    const Case wrong[] = {
        {"NoVersion", "version", nullptr, "TypeError: update manifest: \"version\" is missing"},
        {"NoDescription", "description", nullptr, "TypeError: update manifest: \"description\" is missing"},
        {"NoAndroidAddress", "download_url_android", nullptr,
         "TypeError: update manifest: \"download_url_android\" is missing"},
        {"NoIosAddress", "download_url_ios", nullptr,
         "TypeError: update manifest: \"download_url_ios\" is missing"},
        {"VersionNumber", "version", 140,
         "TypeError: update manifest: \"version\" should be a text but is an integer"},
        {"DescriptionList", "description", Json::array(),
         "TypeError: update manifest: \"description\" should be a text but is a list"},
        {"WindowsAddressNumber", "download_url_windows", 1,
         "TypeError: update manifest: \"download_url_windows\" should be a text but is an integer"},
        {"LinuxAddressObject", "download_url_linux", Json::object(),
         "TypeError: update manifest: \"download_url_linux\" should be a text but is an object"},
        {"ForceUpdateText", "forceUpdate", "true",
         "TypeError: update manifest: \"forceUpdate\" should be a boolean but is a text"},
        {"ForceUpdateNumber", "forceUpdate", 1,
         "TypeError: update manifest: \"forceUpdate\" should be a boolean but is an integer"},
        {"Sha256Short", "sha256", "abc",
         "FormatException: update manifest: \"sha256\" should be 64 hexadecimal digits"},
        {"Sha256NotHex", "sha256", std::string(64, 'g'),
         "FormatException: update manifest: \"sha256\" should be 64 hexadecimal digits"},
        {"Sha256Number", "sha256", 5,
         "TypeError: update manifest: \"sha256\" should be a text but is an integer"},
    };
    for (const Case& c : wrong) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so exactly one key is wrong at a time and the message can
        // only come from that key.
        Json manifest = full;
        if (c.value.is_null()) {
            manifest.erase(c.key);
        } else {
            manifest[c.key] = c.value;
        }
        try {
            parseUpdateManifest(manifest);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.text(), QString::fromUtf8(c.text));
        }
    }
    // The top level itself must be an object; a list is refused before any key is looked up.
    EXPECT_THROW(parseUpdateManifest(Json::array()), TypeMismatchError);
}

TEST(UpdateManifest, AssetsGivePerPlatformPerFormatAddressesWithTheFlatKeysBehind) {
    // In upper case on purpose: the lookup below expects 64 small d's, so an asset's SHA-256 is
    // put in lower case like the flat one.
    const std::string deb(64, 'D');
    const std::string exe(64, 'e');
    // A digit of its own for each hash, so the result shows which place in the manifest it was
    // taken from.
    const std::string flat(64, 'f');
    Json manifest = Json::parse(R"({"version":"1.4.0","description":"","download_url_android":"",
        "download_url_ios":"","download_url_windows":"https://dl.brenlow.app/old.exe"})");
    manifest["sha256"] = flat;
    // The rpm entry has no SHA-256 although the manifest has a flat one, which tells whether the
    // flat hash leaks into an asset.
    manifest["assets"] = {
        {"linux",
         {{"deb", {{"url", "https://dl.brenlow.app/brenlow_1.4.0_amd64.deb"}, {"sha256", deb}}},
          {"rpm", {{"url", "https://dl.brenlow.app/brenlow-1.4.0.x86_64.rpm"}}}}},
        {"windows", {{"exe", {{"url", "https://dl.brenlow.app/BrenlowSetup-1.4.0.exe"}, {"sha256", exe}}}}}};
    const UpdateManifest parsed = parseUpdateManifest(manifest);
    struct Case {
        const char* platform;
        const char* format;
        const char* manifestKey;
        const char* url;
        std::string sha256;
    };
    // An asset of the asked format wins over the flat key: windows/exe gives the new setup file,
    // not old.exe. Address and hash always come from the same place, so the rpm gets an empty hash
    // and not the flat one, which belongs to another file. With neither asset nor flat address the
    // hash is empty too, even though the manifest has a flat "sha256".
    const Case cases[] = {
        {"linux", "deb", "", "https://dl.brenlow.app/brenlow_1.4.0_amd64.deb", std::string(64, 'd')},
        {"windows", "exe", "download_url_windows", "https://dl.brenlow.app/BrenlowSetup-1.4.0.exe", exe},
        // An asset without its SHA-256 is still read; the checker then opens the product site.
        {"linux", "rpm", "", "https://dl.brenlow.app/brenlow-1.4.0.x86_64.rpm", ""},
        // No asset of the format: the flat key with the manifest's own "sha256".
        {"windows", "msi", "download_url_windows", "https://dl.brenlow.app/old.exe", flat},
        {"linux", "appimage", "", "", ""},
        // A build from the sources asks for no format and has no flat key: nothing to download.
        {"linux", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + "/" + c.format);
        const UpdateAsset asset =
            parsed.assetFor(QString::fromLatin1(c.platform), QString::fromLatin1(c.format),
                            QString::fromLatin1(c.manifestKey));
        EXPECT_EQ(asset.url, QString::fromLatin1(c.url));
        EXPECT_EQ(asset.sha256, QString::fromStdString(c.sha256));
    }

    struct Wrong {
        const char* name;
        Json assets;
        const char* text;
    };
    // The message names the full path to the bad value, one step longer per level: assets,
    // assets.linux, assets.linux.deb, then its url or sha256. Once an asset is given, its "url" is
    // required, whereas its "sha256" may be missing but must be well formed if present.
    const Wrong wrong[] = {
        {"AssetsList", Json::array(),
         "TypeError: update manifest: \"assets\" should be an object but is a list"},
        {"PlatformText",
         {{"linux", "deb"}},
         "TypeError: update manifest: \"assets.linux\" should be an object but is a text"},
        {"FormatText",
         {{"linux", {{"deb", "https://dl.brenlow.app/b.deb"}}}},
         "TypeError: update manifest: \"assets.linux.deb\" should be an object but is a text"},
        {"NoUrl",
         {{"linux", {{"deb", {{"sha256", deb}}}}}},
         "TypeError: update manifest: \"assets.linux.deb.url\" is missing"},
        {"UrlNumber",
         {{"linux", {{"deb", {{"url", 5}}}}}},
         "TypeError: update manifest: \"assets.linux.deb.url\" should be a text but is an integer"},
        {"Sha256Short",
         {{"linux", {{"deb", {{"url", "u"}, {"sha256", "abc"}}}}}},
         "FormatException: update manifest: \"assets.linux.deb.sha256\" should be 64 hexadecimal digits"},
    };
    for (const Wrong& c : wrong) {
        SCOPED_TRACE(c.name);
        // Replaces the good assets from above; the other keys stay valid, so the error can only
        // come from here.
        manifest["assets"] = c.assets;
        try {
            parseUpdateManifest(manifest);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.text(), QString::fromUtf8(c.text));
        }
    }
    manifest["assets"] = nullptr; // null counts as absent
    EXPECT_TRUE(parseUpdateManifest(manifest).assets.empty());
}

TEST(UpdateManifest, InstallerFileNameIsMadeByTheProgram) {
    struct Case {
        std::string address;
        const char* extension;
        const char* name;
    };
    // 260 characters with the extension, more than the 255 that common file systems allow for one
    // name.
    const std::string longName = std::string(256, 'a') + ".exe";
    // The last path segment is kept only if it is a plain name with the wanted extension. Query
    // and fragment are dropped first, so Brenlow_Setup.exe?channel=stable#x gives
    // Brenlow_Setup.exe, and the extension matches in any case, so BRENLOW.EXE stays as it is.
    // Anything else becomes Brenlow-Setup-, the version and the extension. That covers CON and
    // lpt1, which Windows reserves for devices even with an extension, and %2E%2E%2F, which
    // decodes to ../ and would leave the download folder.
    const Case cases[] = {
        {"https://dl.brenlow.app/desktop/Brenlow-1.4.0.AppImage", ".AppImage", "Brenlow-1.4.0.AppImage"},
        {"https://dl.brenlow.app/desktop/Brenlow_Setup.exe?channel=stable#x", ".exe", "Brenlow_Setup.exe"},
        {"https://dl.brenlow.app/desktop/BRENLOW.EXE", ".exe", "BRENLOW.EXE"},
        // Another kind of file, or none, gets the edition's own name and extension.
        {"https://dl.brenlow.app/latest", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/Brenlow-1.4.0.msi", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/update.ps1", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/update.js", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/Brenlow.exe.js", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/Brenlow-1.4.0.exe", ".AppImage", "Brenlow-Setup-1.4.0.AppImage"},
        {"https://dl.brenlow.app/desktop/Brenlow-1.4.0.AppImage", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/CON.exe", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/lpt1.exe", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app", ".AppImage", "Brenlow-Setup-1.4.0.AppImage"},
        {"https://dl.brenlow.app/desktop/.hidden", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/..", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/Brenlow%20Setup.exe", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/%2E%2E%2Fevil.exe", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/安装.exe", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/setup.exe;jsessionid=1", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/a\\b.exe", ".exe", "Brenlow-Setup-1.4.0.exe"},
        {"https://dl.brenlow.app/desktop/" + longName, ".exe", "Brenlow-Setup-1.4.0.exe"},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters, so the case with the very long name does not flood the failure
        // message.
        SCOPED_TRACE(c.address.substr(0, 80));
        EXPECT_EQ(installerFileName(QUrl(QString::fromStdString(c.address)), QStringLiteral("1.4.0"),
                                    QString::fromLatin1(c.extension)),
                  QString::fromLatin1(c.name));
    }
    // A version that is not a plain name is left out of the fallback.
    EXPECT_EQ(installerFileName(QUrl(QStringLiteral("https://h/")), QStringLiteral("1/../x"), ".exe"),
              QStringLiteral("Brenlow-Setup-.exe"));
}
