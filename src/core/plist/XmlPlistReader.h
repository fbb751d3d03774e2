#pragma once

#include "core/plist/PlistValue.h"

#include <QByteArray>

// Decodes an XML property list ("<plist version=...>") and returns its root object. The read is
// bounded: at most kMaxXmlPlistDepth levels and kMaxXmlPlistNodes values, and the XML reader's own
// limit on entity expansion, so that a hostile file costs no more than its size. Throws
// PropertyListReadStreamException on any failure.
PlistValue readXmlPlist(const QByteArray& bytes);

// Decodes a property list in either form: binary ("bplist00") or XML.
PlistValue readAnyPlist(const QByteArray& bytes);

inline constexpr int kMaxXmlPlistDepth = 64;
inline constexpr int kMaxXmlPlistNodes = 500000;
