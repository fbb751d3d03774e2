#pragma once

#include "core/plist/PlistValue.h"

#include <QString>

// The text of an XML property list (version 1.0) for the value: two-space indent, one element per
// line, every line ending in a line feed. Dates and data have no element of their own and are written
// as strings (dateText, dataText).
QString toXmlPlist(const PlistValue& value);

// Escapes &, <, >, " and ' (in that order); everything else is copied unchanged.
QString escapeXmlText(const QString& text);

// The shortest decimal text that reads back to the same double: "3.0", "2.5", "1e+21", "1e-7", "NaN",
// "Infinity", "-Infinity".
QString realText(double value);

// A UTC instant as "YYYY-MM-DD HH:MM:SS.mmmZ", with three more digits of microseconds when they are
// not zero.
QString dateText(const PlistDate& date);

// The bytes of a data value in base64 (RFC 4648, with padding).
QString dataText(const PlistData& data);
