/*
 * Helpers around the upload session: the random key that ties the calls of one run together, the
 * checked access to optional fields, and the file name at the end of a path.
 */
#include "core/delivery/UploadSession.h"

#include "core/errors/Error.h"

#include <QRandomGenerator>

#include <array>

QString newCorrelationKey() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Cuts four bytes out of each word, lowest first: i = 5 takes word 1 shifted right by 8
        // bits.
        bytes[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
    }
    // The upper half of the byte is replaced and the lower half stays random: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    // Only the top two bits are fixed: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, a
    // or b.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    QString key;
    // 32 hex digits, 4 hyphens and the 5 characters of the suffix.
    key.reserve(41);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            key += QLatin1Char('-');
        }
        key += QLatin1Char(hex[bytes[i] >> 4]);
        key += QLatin1Char(hex[bytes[i] & 0x0F]);
    }
    key += QLatin1String("-0001");
    return key;
}

// Returns a reference into the optional, so it is valid while that field keeps its value.
const QString& requireField(const std::optional<QString>& value, const char* name) {
    if (!value) {
        throw UploadError(QStringLiteral("the upload session has no %1").arg(QString::fromLatin1(name)));
    }
    return *value;
}

QString lastPathComponent(const QString& path) {
    // lastIndexOf gives -1 when a separator is absent, so a bare name is cut at -1 + 1 = 0 and
    // returned whole. In "a/b\c.ipa" the later cut, 3, wins and leaves "c.ipa". A path that ends
    // in a separator gives an empty text.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}
