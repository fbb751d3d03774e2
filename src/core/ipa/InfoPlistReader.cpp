#include "core/ipa/InfoPlistReader.h"

#include "core/ipa/ZipArchive.h"
#include "core/plist/BinaryPlistReader.h"

#include <QFile>
#include <QRegularExpression>

#include <zip.h>

#include <limits>

namespace {

const QRegularExpression& infoPlistPattern() {
    static const QRegularExpression pattern(QStringLiteral("Payload/[^/]+\\.app/Info\\.plist"));
    return pattern;
}

std::optional<zip_uint64_t> findInfoPlistEntry(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw) {
            continue;
        }
        QString name = QString::fromUtf8(raw);
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (infoPlistPattern().match(name).hasMatch()) {
            return static_cast<zip_uint64_t>(i);
        }
    }
    return std::nullopt;
}

// Inflates one entry, trusting nothing the headers declare: the declared size is capped, the read
// is capped, the bytes read must equal the declared size, and the CRC must hold.
QByteArray readEntry(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        throw ArchiveError(QStringLiteral("cannot read the Info.plist entry: %1")
                               .arg(QString::fromUtf8(zip_strerror(archive))));
    }
    if (stat.size > static_cast<zip_uint64_t>(kMaxInfoPlistBytes)) {
        throw ArchiveError(QStringLiteral("Info.plist entry declares %1 bytes, more than the %2 allowed")
                               .arg(stat.size)
                               .arg(kMaxInfoPlistBytes));
    }
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) {
        throw ArchiveError(QStringLiteral("cannot open the Info.plist entry: %1")
                               .arg(QString::fromUtf8(zip_strerror(archive))));
    }
    const auto declared = static_cast<qsizetype>(stat.size);
    QByteArray bytes(declared, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < declared) {
        const zip_int64_t n = zip_fread(file, bytes.data() + got, static_cast<zip_uint64_t>(declared - got));
        if (n < 0) {
            const QString why = QString::fromUtf8(zip_error_strerror(zip_file_get_error(file)));
            zip_fclose(file);
            throw ArchiveError(QStringLiteral("cannot inflate the Info.plist entry: %1").arg(why));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<qsizetype>(n);
    }
    // One more read must find the end: it is also what makes libzip check the CRC.
    char extra = 0;
    const zip_int64_t tail = got == declared ? zip_fread(file, &extra, 1) : 0;
    const QString readError =
        tail < 0 ? QString::fromUtf8(zip_error_strerror(zip_file_get_error(file))) : QString();
    const int closed = zip_fclose(file);
    if (got != declared || tail > 0) {
        throw ArchiveError(
            QStringLiteral("Info.plist entry does not match its declared size of %1 bytes").arg(declared));
    }
    if (tail < 0 || closed != 0) {
        throw ArchiveError(QStringLiteral("Info.plist entry is damaged: %1")
                               .arg(readError.isEmpty() ? zipErrorText(closed) : readError));
    }
    return bytes;
}

PlistValue decodeRoot(const QByteArray& bytes) {
    return readBinaryPlist(bytes);
}

QString requiredText(const PlistDict& dict, const QString& key, bool& missing) {
    const PlistValue* value = dict.find(key);
    if (!value) {
        missing = true;
        return {};
    }
    return value->toString();
}

} // namespace

std::optional<QByteArray> readInfoPlistBytes(const QString& ipaPath) {
    const ZipHandle archive = openZipArchive(ipaPath);
    const auto index = findInfoPlistEntry(archive.get());
    if (!index) {
        return std::nullopt;
    }
    return readEntry(archive.get(), *index);
}

QString infoPlistEntryName(const QString& ipaPath) {
    const ZipHandle archive = openZipArchive(ipaPath);
    const auto index = findInfoPlistEntry(archive.get());
    if (!index) {
        return {};
    }
    return QString::fromUtf8(zip_get_name(archive.get(), *index, ZIP_FL_ENC_GUESS))
        .replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool hasIpaExtension(const QString& path) {
    return path.endsWith(QLatin1String(".ipa"), Qt::CaseInsensitive);
}

IpaFacts readIpaFacts(const QString& ipaPath) {
    const auto bytes = readInfoPlistBytes(ipaPath);
    if (!bytes) {
        throw GeneralError(QStringLiteral("Info.plist not found in IPA"));
    }
    if (bytes->isEmpty()) {
        throw GeneralError(QStringLiteral("Info.plist is empty"));
    }
    const PlistValue root = decodeRoot(*bytes);
    const PlistDict& dict = root.toDict();
    bool missing = false;
    IpaFacts facts;
    facts.bundleId = requiredText(dict, QStringLiteral("CFBundleIdentifier"), missing);
    const QString version = requiredText(dict, QStringLiteral("CFBundleVersion"), missing);
    facts.versionName = requiredText(dict, QStringLiteral("CFBundleShortVersionString"), missing);
    if (missing) {
        throw GeneralError(QStringLiteral("Bundle info not found in Info.plist"));
    }
    facts.buildNumber = parseBuildNumber(version);
    return facts;
}

PlistDict readInfoPlistDictionary(const QString& ipaPath, const QString& noPlistMessage) {
    const auto bytes = readInfoPlistBytes(ipaPath);
    if (!bytes) {
        throw UploadError(noPlistMessage);
    }
    return decodeRoot(*bytes).toDict();
}

std::int64_t parseBuildNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    const auto fail = [&text]() -> FormatError {
        return FormatError(QStringLiteral("Invalid integer: \"%1\"").arg(text));
    };
    qsizetype pos = 0;
    bool negative = false;
    if (pos < trimmed.size() && (trimmed[pos] == QLatin1Char('+') || trimmed[pos] == QLatin1Char('-'))) {
        negative = trimmed[pos] == QLatin1Char('-');
        ++pos;
    }
    int base = 10;
    if (trimmed.mid(pos, 2).compare(QLatin1String("0x"), Qt::CaseInsensitive) == 0) {
        base = 16;
        pos += 2;
    }
    if (pos >= trimmed.size()) {
        throw fail();
    }
    // Accumulate as a negative number so that the full range down to INT64_MIN fits.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (; pos < trimmed.size(); ++pos) {
        const char16_t c = trimmed[pos].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        }
        if (digit < 0) {
            throw fail();
        }
        if (value < (min + digit) / base) {
            throw fail();
        }
        value = value * base - digit;
    }
    if (!negative) {
        if (value == min) {
            throw fail();
        }
        value = -value;
    }
    return value;
}
