/*
 * Turns the update manifest's JSON into an UpdateManifest and answers the questions asked of it
 * afterwards: which asset fits an edition, whether a version is newer, and what to call the
 * downloaded installer. Parsing goes through small readers that separate an absent key from one of
 * the wrong kind, and the first bad value throws, so a caller gets a complete record or none. The
 * version's form is not checked while parsing: a malformed one raises only when versionParts
 * splits it.
 */
#include "core/update/UpdateManifest.h"

#include "core/errors/Error.h"
#include "core/net/Json.h"

#include <QRegularExpression>

namespace {

[[noreturn]] void wrongKind(const char* key, const char* wanted, const Json& found) {
    throw TypeMismatchError(
        QStringLiteral("update manifest: \"%1\" should be %2 but is %3")
            .arg(QString::fromLatin1(key), QString::fromLatin1(wanted), json::kindName(found)));
}

// Gives null for an absent key and for a JSON null alike, so every reader built on it treats the
// two the same. The pointer leads into `manifest` and is valid only as long as that object is.
const Json* find(const Json& manifest, const char* key) {
    const auto found = manifest.find(key);
    return found == manifest.end() || found->is_null() ? nullptr : &*found;
}

// `shown` names the key in messages (its path inside the manifest); the key itself when null.
QString requiredText(const Json& manifest, const char* key, const char* shown = nullptr) {
    const Json* value = find(manifest, key);
    shown = shown ? shown : key;
    if (!value) {
        throw TypeMismatchError(
            QStringLiteral("update manifest: \"%1\" is missing").arg(QString::fromLatin1(shown)));
    }
    // Only the kind is checked: an empty text passes as present.
    if (!value->is_string()) {
        wrongKind(shown, "a text", *value);
    }
    return QString::fromStdString(value->get<std::string>());
}

// Absence gives an empty string, but a value of another kind still raises, so a mistyped optional
// key is reported rather than ignored.
QString optionalText(const Json& manifest, const char* key, const char* shown = nullptr) {
    const Json* value = find(manifest, key);
    if (!value) {
        return {};
    }
    if (!value->is_string()) {
        wrongKind(shown ? shown : key, "a text", *value);
    }
    return QString::fromStdString(value->get<std::string>());
}

// Empty passes through as "none given". Upper-case digits are accepted and folded, so a digest has
// one spelling whichever way the manifest wrote it.
QString checkedSha256(const QString& sha256, const QString& key) {
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!sha256.isEmpty() && !hex.match(sha256).hasMatch()) {
        throw FormatError(QStringLiteral("update manifest: \"%1\" should be 64 hexadecimal digits").arg(key));
    }
    return sha256.toLower();
}

// One malformed entry rejects the whole manifest, even if it belongs to a platform other than the
// running one.
std::map<std::pair<QString, QString>, UpdateAsset> readAssets(const Json& manifest) {
    std::map<std::pair<QString, QString>, UpdateAsset> assets;
    const Json* all = find(manifest, "assets");
    if (!all) {
        return assets;
    }
    if (!all->is_object()) {
        wrongKind("assets", "an object", *all);
    }
    for (const auto& [platform, formats] : all->items()) {
        // The path grows with each level, so that an error names the exact place, such as
        // "assets.windows.exe.url".
        const std::string platformKey = "assets." + platform;
        if (!formats.is_object()) {
            wrongKind(platformKey.c_str(), "an object", formats);
        }
        for (const auto& [format, asset] : formats.items()) {
            const std::string key = platformKey + "." + format;
            if (!asset.is_object()) {
                wrongKind(key.c_str(), "an object", asset);
            }
            UpdateAsset read;
            const std::string urlKey = key + ".url";
            const std::string sha256Key = key + ".sha256";
            read.url = requiredText(asset, "url", urlKey.c_str());
            read.sha256 = checkedSha256(optionalText(asset, "sha256", sha256Key.c_str()),
                                        QString::fromStdString(sha256Key));
            assets[{QString::fromStdString(platform), QString::fromStdString(format)}] = read;
        }
    }
    return assets;
}

} // namespace

UpdateAsset UpdateManifest::assetFor(const QString& platform, const QString& format,
                                     const QString& manifestKey) const {
    // An asset found here keeps its own digest even when that is empty. The top-level "sha256" is
    // not put in its place, since it goes with the flat addresses.
    if (!format.isEmpty()) {
        if (const auto found = assets.find({platform, format}); found != assets.end()) {
            return found->second;
        }
    }
    const QString address = manifestKey.isEmpty() ? QString() : installerAddress(manifestKey);
    return address.isEmpty() ? UpdateAsset{} : UpdateAsset{address, sha256};
}

// Keys are compared exactly, case included; the empty answer for an unknown one makes assetFor
// return an empty asset.
QString UpdateManifest::installerAddress(const QString& manifestKey) const {
    if (manifestKey == QLatin1String("download_url_windows")) {
        return downloadUrlWindows;
    }
    if (manifestKey == QLatin1String("download_url_linux")) {
        return downloadUrlLinux;
    }
    if (manifestKey == QLatin1String("download_url_android")) {
        return downloadUrlAndroid;
    }
    if (manifestKey == QLatin1String("download_url_ios")) {
        return downloadUrlIos;
    }
    return {};
}

UpdateManifest parseUpdateManifest(const Json& manifest) {
    if (!manifest.is_object()) {
        throw TypeMismatchError(
            QStringLiteral("update manifest: expected an object but found %1").arg(json::kindName(manifest)));
    }
    UpdateManifest parsed;
    parsed.version = requiredText(manifest, "version");
    parsed.description = requiredText(manifest, "description");
    parsed.downloadUrlAndroid = requiredText(manifest, "download_url_android");
    parsed.downloadUrlIos = requiredText(manifest, "download_url_ios");
    parsed.downloadUrlWindows = optionalText(manifest, "download_url_windows");
    parsed.downloadUrlLinux = optionalText(manifest, "download_url_linux");
    // Absent or null leaves the default of false; a text "true" or a number 1 raises instead of
    // being converted.
    if (const Json* force = find(manifest, "forceUpdate")) {
        if (!force->is_boolean()) {
            wrongKind("forceUpdate", "a boolean", *force);
        }
        parsed.forceUpdate = force->get<bool>();
    }
    parsed.sha256 = checkedSha256(optionalText(manifest, "sha256"), QStringLiteral("sha256"));
    parsed.assets = readAssets(manifest);
    return parsed;
}

std::vector<qint64> versionParts(const QString& version) {
    std::vector<qint64> parts;
    for (const QString& part : version.split(QLatin1Char('.'))) {
        // Plain decimal digits only: no sign, no blanks, and few enough to fit.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
        if (!digits.match(part).hasMatch()) {
            throw FormatError(QStringLiteral("Invalid version part \"%1\" in \"%2\"").arg(part, version));
        }
        parts.push_back(part.toLongLong());
    }
    if (parts.size() < 3) {
        throw FormatError(QStringLiteral("Version \"%1\" has fewer than three parts").arg(version));
    }
    return parts;
}

bool isNewerVersion(const QString& current, const QString& remote) {
    // Both are parsed before anything is compared, so a malformed version raises even where the
    // first part would already decide. versionParts guarantees the three parts that the loop
    // reads.
    const std::vector<qint64> mine = versionParts(current);
    const std::vector<qint64> theirs = versionParts(remote);
    for (std::size_t i = 0; i < 3; ++i) {
        if (mine[i] != theirs[i]) {
            return mine[i] < theirs[i];
        }
    }
    return false;
}

QString installerFileName(const QUrl& address, const QString& version, const QString& extension) {
    // Short enough for " (99)" and ".part" to fit in a file name of 255.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,199}$"));
    // Names Windows keeps for devices, whatever extension follows.
    static const QRegularExpression deviceName(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    // Kept percent-encoded, so an encoded slash or blank stays a "%" sequence, which plainName
    // does not allow: "My%20App.exe" gets the built name instead. A path ending in "/" leaves an
    // empty segment and does too.
    const QString path = address.path(QUrl::FullyEncoded);
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (plainName.match(last).hasMatch() && !deviceName.match(last).hasMatch() &&
        last.size() > extension.size() && last.endsWith(extension, Qt::CaseInsensitive)) {
        return last;
    }
    // The version comes from the manifest and becomes part of a file name, so one with a slash or
    // a blank, for example, is left out and the name is built without it.
    static const QRegularExpression plainVersion(QStringLiteral("^[0-9A-Za-z._-]{1,64}$"));
    const QString versionPart =
        plainVersion.match(version).hasMatch() && !version.startsWith(QLatin1Char('.')) ? version : QString();
    return QStringLiteral("Brenlow-Setup-") + versionPart + extension;
}
