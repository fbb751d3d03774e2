#pragma once

#include "core/errors/Error.h"
#include "core/plist/PlistValue.h"

#include <QByteArray>

// The failure of a binary property-list read. Its text is "PropertyListReadStreamException: " followed
// by the text of the error that stopped the read (its cause).
class PropertyListReadStreamException : public Error {
public:
    explicit PropertyListReadStreamException(const QString& causeText);
    const QString& causeText() const noexcept { return causeText_; }

private:
    QString causeText_;
};

// Decodes a whole "bplist00" property list and returns its root object. Data values are views that
// share the input buffer. Throws PropertyListReadStreamException on any failure.
PlistValue readBinaryPlist(const QByteArray& bytes);
