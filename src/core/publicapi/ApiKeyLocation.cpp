/*
 * Lists the places where an API key file may lie and finds the first one that exists.
 * findApiKeyFile refuses an empty or path-like key id, then tries the name from apiKeyFileName in
 * each folder of apiKeySearchFolders, whose order decides when several folders hold the key. The
 * file itself is not opened here.
 */
#include "core/publicapi/ApiKeyLocation.h"

#include <QDir>
#include <QFileInfo>

QStringList apiKeySearchFolders(const QString& workingFolder, const QString& homeFolder) {
    const QDir working(workingFolder);
    const QDir home(homeFolder);
    return {working.filePath(QStringLiteral("private_keys")), home.filePath(QStringLiteral("private_keys")),
            home.filePath(QStringLiteral(".private_keys")),
            home.filePath(QStringLiteral(".appstoreconnect/private_keys"))};
}

QString apiKeyFileName(const QString& keyId) {
    return QStringLiteral("AuthKey_") + keyId + QStringLiteral(".p8");
}

std::optional<QString> findApiKeyFile(const QString& keyId, const QString& workingFolder,
                                      const QString& homeFolder) {
    // A key id with a path separator would leave the folders.
    if (keyId.isEmpty() || keyId.contains(QLatin1Char('/')) || keyId.contains(QLatin1Char('\\'))) {
        return std::nullopt;
    }
    for (const QString& folder : apiKeySearchFolders(workingFolder, homeFolder)) {
        const QFileInfo candidate(QDir(folder).filePath(apiKeyFileName(keyId)));
        // A folder that happens to bear this name does not count, and the search goes on.
        if (candidate.isFile()) {
            return candidate.absoluteFilePath();
        }
    }
    return std::nullopt;
}
