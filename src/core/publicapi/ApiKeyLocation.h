#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The folders in which Apple's own command-line tools look for "AuthKey_<KEYID>.p8", in the order
// they are searched: "private_keys" in the working folder, then "private_keys", ".private_keys" and
// ".appstoreconnect/private_keys" in the home folder.
QStringList apiKeySearchFolders(const QString& workingFolder, const QString& homeFolder);

// The file name App Store Connect gives a key's download.
QString apiKeyFileName(const QString& keyId);

// The first "AuthKey_<KEYID>.p8" found in those folders.
std::optional<QString> findApiKeyFile(const QString& keyId, const QString& workingFolder,
                                      const QString& homeFolder);
