/*
 * Formats step entries for display and makes control characters visible in their text.
 */
#include "core/workflow/StepLog.h"

#include <algorithm>

QString formatStepLine(const StepEntry& entry) {
    return entry.time.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + entry.text;
}

QString escapeControls(const QString& text) {
    const auto isControl = [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7F && u <= 0x9F);
    };
    // Text without control characters, the common case, is returned without building a new string.
    if (std::none_of(text.begin(), text.end(), isControl)) {
        return text;
    }
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (isControl(c)) {
            out += QStringLiteral("\\u%1").arg(static_cast<int>(c.unicode()), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}
