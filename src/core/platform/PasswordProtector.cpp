/*
 * Turns a password into prefixed base64 text around the platform's sealed bytes, and back by
 * undoing the same steps in reverse.
 */
#include "core/platform/PasswordProtector.h"

const QString PasswordProtector::versionPrefix = QStringLiteral("v1:");

std::optional<QString> PasswordProtector::protect(const QString& password) {
    const std::optional<QByteArray> sealed = seal(password.toUtf8());
    if (!sealed) {
        return std::nullopt;
    }
    return versionPrefix + QString::fromLatin1(sealed->toBase64());
}

QString PasswordProtector::unprotect(const QString& stored) {
    if (!stored.startsWith(versionPrefix)) {
        return stored;
    }
    // Strict decoding stops at a bad character instead of skipping it, so damaged text gives an
    // empty password before open is tried.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(versionPrefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return {};
    }
    const std::optional<QByteArray> plain = open(*decoded);
    return plain ? QString::fromUtf8(*plain) : QString();
}
