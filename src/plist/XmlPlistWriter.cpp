/*
 * Free functions that return strings and keep no state between calls.
 */
#include "plist/XmlPlistWriter.h"

QString toXmlPlist(const PlistValue&) { return {}; }
QString escapeXmlText(const QString& text) { return text; }
