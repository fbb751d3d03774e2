/*
 * Builds a property list describing an IPA, writes it as XML to a freshly created temporary file
 * and records that file in the upload session. The IPA's Info.plist is read first and its version,
 * short version and identifier must be non-empty before anything touches the disk. The dictionary
 * is then assembled in memory, a file name is claimed by creating an empty file, and the text is
 * written into that file. The session's path, name and size for the description are filled in only
 * after the write has been flushed.
 */
#include "core/upload/AssetDescription.h"

#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/ipa/InfoPlistReader.h"
#include "core/platform/PrivateTempDir.h"
#include "core/plist/XmlPlistWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>

namespace {

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// A missing key and an empty text both come back as an empty string, so callers need a single
// isEmpty() check.
QString textOrEmpty(const PlistDict& dict, const char* key) {
    const PlistValue* value = dict.find(QString::fromLatin1(key));
    return value ? value->toString() : QString();
}

} // namespace

// Nests from the inside out, moving each finished level into the next: product-metadata >
// packages[0] > bundles[0] > Info.plist > content, which holds the whole Info.plist.
PlistDict assetDescription(const PlistDict& infoPlist, const QString& ipaFileName, qint64 ipaFileSize) {
    PlistDict content;
    content.set(QStringLiteral("content"), PlistValue(infoPlist));

    PlistDict bundle;
    bundle.set(QStringLiteral("CFBundleShortVersionString"),
               textOrEmpty(infoPlist, "CFBundleShortVersionString"));
    bundle.set(QStringLiteral("CFBundleVersion"), textOrEmpty(infoPlist, "CFBundleVersion"));
    bundle.set(QStringLiteral("Info.plist"), PlistValue(std::move(content)));
    bundle.set(QStringLiteral("bundle-identifier"), textOrEmpty(infoPlist, "CFBundleIdentifier"));
    bundle.set(QStringLiteral("platform-display-name"), QStringLiteral("iOS App"));

    PlistDict package;
    package.set(QStringLiteral("bundles"), PlistArray{PlistValue(std::move(bundle))});

    PlistDict metadata;
    metadata.set(QStringLiteral("archive-bytes"), static_cast<std::int64_t>(ipaFileSize));
    // Only the last component is stored, so "/tmp/a/App.ipa" becomes "App.ipa" and the local
    // folder stays out of the description.
    metadata.set(QStringLiteral("file-name"), lastPathComponent(ipaFileName));
    metadata.set(QStringLiteral("packages"), PlistArray{PlistValue(std::move(package))});

    PlistDict description;
    description.set(QStringLiteral("product-metadata"), PlistValue(std::move(metadata)));
    return description;
}

QString makeAssetDescriptionPath() {
    const QString folder = privateTempDir();
    QRandomGenerator random(QRandomGenerator::global()->generate());
    // Numbers run from 0 to 999999999, so a clash is rare; the limit of 100 draws keeps a crowded
    // folder from looping forever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path =
            folder + QStringLiteral("/AppStoreInfo%1.plist").arg(random.bounded(1000000000u));
        QFile file(path);
        // NewOnly makes the existence check and the creation one step, so two processes cannot
        // claim the same name. The empty file stays behind when `file` is destroyed and reserves
        // the path for the caller.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return path;
        }
        // Tells a taken name from a real failure: if nothing exists at the path, the folder itself
        // refused the file and another name would not help.
        if (file.exists()) {
            continue; // taken: draw another name rather than reuse it
        }
        throw FileSystemError(
            QStringLiteral("Cannot create file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    throw FileSystemError(QStringLiteral("No free asset description name in '%1'").arg(folder));
}

bool writeAssetDescription(UploadSession& session, const Translations* catalogue) {
    PlistDict infoPlist;
    try {
        // Thrown inside the try, so a missing path ends as a console line and false, unlike the
        // missing file name below, which reaches the caller.
        if (!session.ipaPath) {
            throw GeneralError(QStringLiteral("no IPA selected"));
        }
        infoPlist = readInfoPlistDictionary(*session.ipaPath, catalogue);
    } catch (const std::exception& e) {
        console(QStringLiteral("提取 Info.plist 失败: ") + errorText(e));
        return false;
    }

    // These lookups stand outside both try blocks, so an exception from reading a value passes to
    // the caller.
    const QString version = textOrEmpty(infoPlist, "CFBundleVersion");
    const QString shortVersion = textOrEmpty(infoPlist, "CFBundleShortVersionString");
    const QString identifier = textOrEmpty(infoPlist, "CFBundleIdentifier");
    if (version.isEmpty() || shortVersion.isEmpty() || identifier.isEmpty()) {
        console(QStringLiteral("Info.plist 缺少必要字段"));
        return false;
    }
    if (!session.ipaFileName) {
        throw GeneralError(QStringLiteral("the upload session has no IPA file name"));
    }
    if (lastPathComponent(*session.ipaFileName).isEmpty()) {
        console(QStringLiteral("ipaFileName 为空"));
        return false;
    }
    const PlistDict description = assetDescription(infoPlist, *session.ipaFileName, session.ipaFileSize);

    try {
        const QByteArray text = toXmlPlist(PlistValue(description)).toUtf8();
        const QString path = makeAssetDescriptionPath();
        QFile file(path);
        // The name was just created by us inside a folder only we can write to. A write that fails
        // takes the half-written file with it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly | QIODevice::Truncate) ||
            file.write(text) != text.size() || !file.flush()) {
            // Taken before close(), which clears the error text.
            const QString why = file.errorString();
            file.close();
            QFile::remove(path);
            throw FileSystemError(QStringLiteral("Cannot write file, path = '%1' (%2)").arg(path, why));
        }
        file.close();
        session.infoPlistPath = path;
        session.infoPlistFileName = lastPathComponent(path);
        const QFileInfo written(path);
        if (!written.exists()) {
            throw FileSystemError(QStringLiteral("Cannot read file length, path = '%1'").arg(path));
        }
        // Counts the encoded bytes on disk, not characters; reserveBuildUploadFile later declares
        // this number as the file size.
        session.infoPlistFileSize = written.size();
        console(QStringLiteral("AppStoreInfo.plist (XML) 生成成功，大小: %1 bytes")
                    .arg(session.infoPlistFileSize));
        return true;
    } catch (const std::exception& e) {
        console(QStringLiteral("写入 XML plist 失败: ") + errorText(e));
        return false;
    }
}
