#pragma once

#include "core/net/Json.h"
#include "core/plist/PlistValue.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace plist_fixtures {

// Trailer fields of a hand-built binary property list; unset fields take the consistent value.
struct Layout {
    int offsetIntSize = 1;
    int objectRefSize = 1;
    std::optional<std::uint64_t> numObjects = std::nullopt;
    std::uint64_t topObject = 0;
    std::optional<std::uint64_t> offsetTableOffset = std::nullopt;
};

// "bplist00", the objects (each given in hex, e.g. "a20102"), the offset table and the trailer.
QByteArray bplist(const std::vector<QByteArray>& hexObjects, const Layout& layout = {});

// The big-endian bytes of value, width bytes wide, in hex.
QByteArray hexNumber(std::uint64_t value, int width);

// The text of a value tree in a form that python3 prints too, for comparisons with plistlib:
// ["int", "-1"], ["real", "<IEEE bits>" or "nan"], ["str", ...], ["bool", ...], ["date", micros],
// ["data", hex], ["array", [...]], ["dict", [[key, value], ...]], ["null"].
// asXmlReadsBack gives the tree that an XML reader sees after toXmlPlist: dates, data and null as
// the strings the writer writes.
Json typedTree(const PlistValue& value, bool asXmlReadsBack = false);

// The Python helper that prints the same typed form for a plistlib value (function `typed`).
extern const char* const pythonTyped;

// A dictionary of the given keys and values.
inline PlistValue dict(std::initializer_list<std::pair<const char*, PlistValue>> entries) {
    PlistDict d;
    for (const auto& [key, value] : entries) {
        d.set(QString::fromUtf8(key), value);
    }
    return PlistValue(std::move(d));
}

} // namespace plist_fixtures
