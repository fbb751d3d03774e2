#pragma once

#include "core/net/Json.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <string>

namespace testing_support {

// An update manifest for `version` with the usual keys, changed by `changes` (null removes a key).
inline std::string updateManifest(const char* version, const Json& changes) {
    Json manifest = {{"version", version},
                     {"description", "Faster uploads"},
                     {"download_url_android", ""},
                     {"download_url_ios", ""},
                     {"download_url_windows", ""}};
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null()) {
            manifest.erase(key);
        } else {
            manifest[key] = value;
        }
    }
    return manifest.dump();
}

// Installer bytes of the given size, in a pattern that does not repeat every 256 bytes.
inline QByteArray payload(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    }
    return bytes;
}

inline QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace testing_support
