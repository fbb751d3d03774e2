/*
 * Builds binary property lists from hex objects and turns value trees into JSON that can be
 * compared with what Python prints. bplist notes where each object starts, then writes those
 * offsets and the trailer through hexNumber, so a test can override single trailer fields and get
 * an inconsistent file on purpose. typedTree and the Python text in pythonTyped form a pair: a tag
 * or number format changed in one must change in the other, or equal values compare as different.
 */
#include "PlistFixtures.h"

#include "core/plist/XmlPlistWriter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

// Fills the bytes from the last one backwards, which makes the result big-endian, and stops once
// value is used up, leaving leading zeros. hexNumber(300, 2) gives "012c"; with width 1 the high
// byte is dropped and "2c" remains.
QByteArray plist_fixtures::hexNumber(std::uint64_t value, int width) {
    QByteArray bytes(width, '\0');
    for (int i = width - 1; i >= 0 && value != 0; --i, value >>= 8) {
        bytes[i] = static_cast<char>(value & 0xFF);
    }
    return bytes.toHex();
}

QByteArray plist_fixtures::bplist(const std::vector<QByteArray>& hexObjects, const Layout& layout) {
    QByteArray out("bplist00");
    std::vector<std::uint64_t> offsets;
    for (const QByteArray& hex : hexObjects) {
        // Taken before the object is appended, so it is the object's start; the first is 8, just
        // after the magic.
        offsets.push_back(static_cast<std::uint64_t>(out.size()));
        out += QByteArray::fromHex(hex);
    }
    const auto tableOffset = static_cast<std::uint64_t>(out.size());
    for (const std::uint64_t offset : offsets) {
        // Shifting a 64-bit number by 64 bits is undefined, so width 8, which holds every offset,
        // skips the check. With width 1, offset 256 gives 256 >> 8 = 1 and is reported; the table
        // is still written, with the cut number.
        if (layout.offsetIntSize > 0 && layout.offsetIntSize < 8 &&
            offset >> (8 * layout.offsetIntSize) != 0) {
            ADD_FAILURE() << "offset " << offset << " does not fit " << layout.offsetIntSize << " bytes";
        }
        out += QByteArray::fromHex(hexNumber(offset, layout.offsetIntSize));
    }
    // The trailer is 32 bytes: six zeros, two size bytes and three eight-byte numbers.
    out += QByteArray(6, '\0');
    out += static_cast<char>(layout.offsetIntSize);
    out += static_cast<char>(layout.objectRefSize);
    // An overridden count changes this field only; the table above still has one entry per object.
    out += QByteArray::fromHex(hexNumber(layout.numObjects.value_or(hexObjects.size()), 8));
    out += QByteArray::fromHex(hexNumber(layout.topObject, 8));
    out += QByteArray::fromHex(hexNumber(layout.offsetTableOffset.value_or(tableOffset), 8));
    return out;
}

namespace {
// ["tag", content] without copying the content (an initializer list would copy whole subtrees).
Json tagged(const char* tag, Json&& content) {
    Json result = Json::array();
    result.push_back(tag);
    result.push_back(std::move(content));
    return result;
}
} // namespace

Json plist_fixtures::typedTree(const PlistValue& value, bool asXmlReadsBack) {
    const auto text = [](const QString& s) { return Json::array({"str", s.toStdString()}); };
    switch (value.kind()) {
    case PlistValue::Kind::Null:
        // The writer puts null out as an empty string element, so that is what a reader gets back.
        return asXmlReadsBack ? text(QString()) : Json::array({"null"});
    case PlistValue::Kind::Boolean:
        return Json::array({"bool", value.toBool()});
    case PlistValue::Kind::Integer:
        return Json::array({"int", std::to_string(value.toInteger())});
    case PlistValue::Kind::Real: {
        const double real = value.toReal();
        // Comparing bits keeps 0.0 and -0.0 apart and loses no digits. NaN has many bit patterns,
        // so it gets one fixed word instead.
        return Json::array({"real", std::isnan(real) ? std::string("nan")
                                                     : std::to_string(std::bit_cast<std::uint64_t>(real))});
    }
    case PlistValue::Kind::String:
        return text(value.toString());
    case PlistValue::Kind::Date:
        return asXmlReadsBack ? text(dateText(value.toDate()))
                              : Json::array({"date", value.toDate().microsSinceEpoch});
    case PlistValue::Kind::Data:
        return asXmlReadsBack ? text(dataText(value.toData()))
                              : Json::array({"data", value.toData().toByteArray().toHex().toStdString()});
    case PlistValue::Kind::Array: {
        Json elements = Json::array();
        for (const PlistValue& element : value.toArray()) {
            elements.push_back(typedTree(element, asXmlReadsBack));
        }
        return tagged("array", std::move(elements));
    }
    case PlistValue::Kind::Dictionary: {
        Json entries = Json::array();
        // Pairs in an array, not a JSON object, make the order of the entries part of the
        // comparison.
        for (const auto& [key, entry] : value.toDict()) {
            Json pair = Json::array();
            pair.push_back(key.toStdString());
            pair.push_back(typedTree(entry, asXmlReadsBack));
            entries.push_back(std::move(pair));
        }
        return tagged("dict", std::move(entries));
    }
    }
    // Reached only by a kind without a case above, since each case returns.
    return {};
}

// bool is tested before int because Python's bool is a subclass of int, and True would otherwise
// come out as an integer. The date is floor-divided by one microsecond, which gives an exact
// integer without passing through a float.
const char* const plist_fixtures::pythonTyped = R"PY(
import datetime, math, struct

def typed(v):
    if isinstance(v, bool):
        return ["bool", v]
    if isinstance(v, int):
        return ["int", str(v)]
    if isinstance(v, float):
        return ["real", "nan" if math.isnan(v) else str(struct.unpack("<Q", struct.pack("<d", v))[0])]
    if isinstance(v, str):
        return ["str", v]
    if isinstance(v, bytes):
        return ["data", v.hex()]
    if isinstance(v, datetime.datetime):
        return ["date", (v - datetime.datetime(1970, 1, 1)) // datetime.timedelta(microseconds=1)]
    if isinstance(v, list):
        return ["array", [typed(x) for x in v]]
    if isinstance(v, dict):
        return ["dict", [[k, typed(x)] for k, x in v.items()]]
    raise TypeError(type(v))
)PY";
