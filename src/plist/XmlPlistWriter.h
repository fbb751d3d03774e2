#pragma once

#include "plist/PlistValue.h"

#include <QString>

// The text of an XML property list (version 1.0) for the value: two-space indent, one element per
// line, every line ending in a line feed.
QString toXmlPlist(const PlistValue& value);

// Escapes &, <, >, " and ' (in that order); everything else is copied unchanged.
QString escapeXmlText(const QString& text);
