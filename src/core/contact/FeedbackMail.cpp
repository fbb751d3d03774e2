/*
 * Builds a mailto address from a feedback category and description and hands it to the system's
 * mail client. The subject and body are composed as plain text and percent-encoded when the
 * address is joined, so a "&" or line break in them cannot end a field early. The mailbox is
 * inserted unencoded.
 */
#include "core/contact/FeedbackMail.h"

#include "core/platform/Launcher.h"

#include <QUrl>

namespace feedback {
namespace {

bool staysAsIs(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
        return true;
    default:
        return false;
    }
}

} // namespace

QString percentEncode(const QString& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString encoded;
    // Three characters a byte is the longest possible result, so the string need not grow in the
    // loop.
    encoded.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        if (staysAsIs(c)) {
            encoded += QLatin1Char(c);
        } else {
            // Where char is signed, bytes from 0x80 up are negative and would index outside the
            // table. "分" is E5 88 86 and becomes %E5%88%86.
            const auto byte = static_cast<unsigned char>(c);
            encoded += QLatin1Char('%');
            encoded += QLatin1Char(hex[byte >> 4]);
            encoded += QLatin1Char(hex[byte & 0x0F]);
        }
    }
    return encoded;
}

QString subject(const QString& category) {
    return QStringLiteral("ipa上传工具使用反馈 - ") + category;
}

QString body(const QString& category, const QString& description) {
    return QStringLiteral("分类：") + category + QStringLiteral("\n描述：\n") + description.trimmed() +
           QStringLiteral("\n    ");
}

QString mailAddress(const QString& mailbox, const QString& category, const QString& description) {
    return QStringLiteral("mailto:") + mailbox + QStringLiteral("?subject=") +
           percentEncode(subject(category)) + QStringLiteral("&body=") +
           percentEncode(body(category, description));
}

bool openMail(Launcher& launcher, const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!launcher.canOpen(url)) {
        return false;
    }
    return launcher.openAddress(url).done;
}

} // namespace feedback
