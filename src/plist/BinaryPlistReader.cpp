/*
 * Builds the exception's message from a fixed prefix and the cause, and keeps the bare cause
 * separately.
 */
#include "plist/BinaryPlistReader.h"

PropertyListReadStreamException::PropertyListReadStreamException(const QString& causeText)
    : Error(QStringLiteral("PropertyListReadStreamException: ") + causeText), causeText_(causeText)
{
}

PlistValue readBinaryPlist(const QByteArray&)
{
    throw PropertyListReadStreamException(QStringLiteral("reader under construction"));
}
