/*
 * Translates between the command line's words, the API's type names and CertificateKind, and
 * judges expiry dates. The functions keep no changing state and take the time as an argument, so
 * equal input gives equal answers. Words match case-sensitively; an unknown command-line word
 * gives nullopt.
 */
#include "core/signing/SigningRecords.h"

#include <QRegularExpression>

namespace signing {

QString certificateTypeOf(CertificateKind kind) {
    return kind == CertificateKind::distribution ? QStringLiteral("DISTRIBUTION")
                                                 : QStringLiteral("DEVELOPMENT");
}

bool isOfKind(const QString& type, CertificateKind kind) {
    if (kind == CertificateKind::distribution) {
        return type == QLatin1String("DISTRIBUTION") || type == QLatin1String("IOS_DISTRIBUTION");
    }
    return type == QLatin1String("DEVELOPMENT") || type == QLatin1String("IOS_DEVELOPMENT");
}

std::optional<CertificateKind> certificateKindNamed(const QString& word) {
    if (word == QLatin1String("distribution")) {
        return CertificateKind::distribution;
    }
    if (word == QLatin1String("development")) {
        return CertificateKind::development;
    }
    return std::nullopt;
}

namespace {

struct ProfileType {
    const char* word;
    const char* type;
};
// Serves both directions, and the first match wins, so each word and each type may appear only
// once.
constexpr ProfileType profileTypes[] = {
    {"app-store", "IOS_APP_STORE"},
    {"ad-hoc", "IOS_APP_ADHOC"},
    {"development", "IOS_APP_DEVELOPMENT"},
    {"in-house", "IOS_APP_INHOUSE"},
};

} // namespace

std::optional<QString> profileTypeNamed(const QString& word) {
    for (const ProfileType& known : profileTypes) {
        if (word == QLatin1String(known.word)) {
            return QString::fromLatin1(known.type);
        }
    }
    return std::nullopt;
}

QString profileWordOf(const QString& type) {
    for (const ProfileType& known : profileTypes) {
        if (type == QLatin1String(known.type)) {
            return QString::fromLatin1(known.word);
        }
    }
    return type;
}

// Every type without the suffix counts as distribution. Pass profile types only: the certificate
// type "DEVELOPMENT" has no underscore and would come out as distribution.
CertificateKind certificateKindFor(const QString& profileType) {
    return profileType.endsWith(QLatin1String("_DEVELOPMENT")) ? CertificateKind::development
                                                               : CertificateKind::distribution;
}

bool profileHasDevices(const QString& profileType) {
    return profileType.endsWith(QLatin1String("_DEVELOPMENT")) ||
           profileType.endsWith(QLatin1String("_ADHOC"));
}

bool isUdid(const QString& udid) {
    // \z, unlike $, refuses a trailing newline.
    static const QRegularExpression format(
        QStringLiteral("\\A(?:[0-9A-Fa-f]{40}|[0-9A-Fa-f]{8}-[0-9A-Fa-f]{16})\\z"));
    return format.match(udid).hasMatch();
}

bool expired(const QDateTime& expiry, const QDateTime& now) {
    // An invalid date counts as not expired; the moment of expiry itself counts as expired.
    return expiry.isValid() && expiry <= now;
}

bool expiresSoon(const QDateTime& expiry, const QDateTime& now) {
    // Also true for what has already expired, so test expired() first to tell them apart. At noon
    // on 1 March, the limit is noon on 31 March, inclusive.
    return expiry.isValid() && expiry <= now.addDays(kExpiryWarningDays);
}

bool usable(const CertificateRecord& certificate, const QDateTime& now) {
    return !expired(certificate.expirationDate, now);
}

} // namespace signing
