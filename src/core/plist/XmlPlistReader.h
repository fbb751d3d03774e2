#pragma once

#include "core/plist/PlistValue.h"

#include <QByteArray>

// Decodes an XML property list ("<plist version=...>") and returns its root object. The read has the
// binary reader's bounds (kMaxPlistDepth levels, kMaxPlistObjects values, kMaxPlistDecodedBytes of
// text), and a document that declares its own DTD subset or entities is refused, so that a hostile
// file costs no more than its size. Throws PropertyListReadStreamException on any failure.
PlistValue readXmlPlist(const QByteArray& bytes);

// Decodes a property list in either form: XML (what opens with "<", after a byte-order mark and white
// space) or binary, whose reader's words then describe anything else.
PlistValue readAnyPlist(const QByteArray& bytes);
