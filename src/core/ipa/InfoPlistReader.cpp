/*
 * Turns an IPA on disk into its app's Info.plist dictionary, and that into the checked identity of
 * the app. readIpaInfo opens the archive, takes the single app that readIpaLayout settled on, and
 * inflates and decodes one entry. ipaFactsOf works on that result alone, so a caller holding an
 * IpaInfo can check it without reading the archive again.
 */
#include "core/ipa/InfoPlistReader.h"

#include "core/i18n/Translations.h"
#include "core/ipa/ZipArchive.h"
#include "core/plist/XmlPlistReader.h"

#include <QFileInfo>

#include <zip.h>

namespace {

// The value of a key that must be a string: absent gives nothing, another kind fails as the
// property-list value's own type error does.
std::optional<QString> textOf(const PlistDict& dict, const char* key) {
    const PlistValue* value = dict.find(QString::fromLatin1(key));
    if (!value) {
        return std::nullopt;
    }
    return value->toString();
}

} // namespace

IpaInfo readIpaInfo(const QString& ipaPath, const Translations* catalogue) {
    const ZipHandle archive = openZipArchive(ipaPath);
    const IpaLayout layout = readIpaLayout(archive.get(), QFileInfo(ipaPath).size(), catalogue);
    const QByteArray bytes =
        readZipEntry(archive.get(), layout.infoPlistIndex, QStringLiteral("Info.plist"), kMaxInfoPlistBytes);
    // An entry of zero bytes passes the checks in readZipEntry, so it is caught here, before the
    // decoder.
    if (bytes.isEmpty()) {
        throw GeneralError(QStringLiteral("Info.plist is empty"));
    }
    return {layout.appRoot, layout.infoPlistMember, readAnyPlist(bytes).toDict()};
}

bool hasIpaExtension(const QString& path) {
    return path.endsWith(QLatin1String(".ipa"), Qt::CaseInsensitive);
}

IpaFacts ipaFactsOf(const IpaInfo& ipa, const Translations* catalogue) {
    const PlistDict& dict = ipa.info;
    // All three are fetched before any is judged, so a value of the wrong kind raises its type
    // error even when another key is missing.
    const std::optional<QString> bundleId = textOf(dict, "CFBundleIdentifier");
    const std::optional<QString> version = textOf(dict, "CFBundleVersion");
    const std::optional<QString> shortVersion = textOf(dict, "CFBundleShortVersionString");
    const QString& member = ipa.infoPlistMember;
    if (!bundleId) {
        throw IpaRefusal(textIn(catalogue, "ipa_bundle_id_missing").arg(member));
    }
    if (!version) {
        throw IpaRefusal(textIn(catalogue, "ipa_key_missing")
                             .arg(member, QStringLiteral("CFBundleVersion"), QStringLiteral("ITMS-90056")));
    }
    if (!shortVersion) {
        throw IpaRefusal(
            textIn(catalogue, "ipa_key_missing")
                .arg(member, QStringLiteral("CFBundleShortVersionString"), QStringLiteral("ITMS-90057")));
    }
    if (!isAppleVersion(*version)) {
        throw IpaRefusal(textIn(catalogue, "ipa_bundle_version_format").arg(member, *version));
    }
    if (!isAppleVersion(*shortVersion)) {
        throw IpaRefusal(textIn(catalogue, "ipa_short_version_format").arg(member, *shortVersion));
    }
    // Both versions are strings, so a swap here would still compile: versionName takes the short
    // version, buildVersion takes CFBundleVersion.
    return {*bundleId, *shortVersion, *version, member};
}

IpaFacts readIpaFacts(const QString& ipaPath, const Translations* catalogue) {
    return ipaFactsOf(readIpaInfo(ipaPath, catalogue), catalogue);
}

PlistDict readInfoPlistDictionary(const QString& ipaPath, const Translations* catalogue) {
    return readIpaInfo(ipaPath, catalogue).info;
}

bool isAppleVersion(const QString& text) {
    int parts = 1;
    bool digits = false;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits = true;
        } else if (c == QLatin1Char('.') && digits && parts < 3) {
            ++parts;
            digits = false;
        } else {
            return false;
        }
    }
    return digits;
}

std::optional<std::int64_t> integerBuildNumber(const QString& buildVersion) {
    if (!isAppleVersion(buildVersion) || buildVersion.contains(QLatin1Char('.'))) {
        return std::nullopt;
    }
    bool ok = false;
    // The text is digits only here, so this fails only above 9223372036854775807; leading zeros
    // pass, and "007" gives 7.
    const qlonglong value = buildVersion.toLongLong(&ok, 10);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}
