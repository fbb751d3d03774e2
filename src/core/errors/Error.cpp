/*
 * Builds the texts that errors carry, and turns an exception of any origin into one line for the
 * step log.
 */
#include "core/errors/Error.h"

// text_ is declared before utf8_ and so is initialized first; the UTF-8 copy is made from it,
// which lets what() return a pointer that lives as long as the error.
Error::Error(QString text)
    : text_(std::move(text))
    , utf8_(text_.toStdString()) {}

// The message is also kept without its prefix, so message() and text() differ for this type.
GeneralError::GeneralError(const QString& message)
    : Error(QStringLiteral("Exception: ") + message)
    , message_(message) {}

QString errorText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Error*>(&e)) {
        return own->text();
    }
    return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
}
