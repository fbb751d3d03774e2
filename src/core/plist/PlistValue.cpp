/*
 * Implements the property-list value tree: byte views that share one buffer, an insertion-ordered
 * dictionary, and typed access to the variant inside a value. The dictionary keeps its entries in
 * a vector and a hash from key to vector position, so lookup goes through the hash while iteration
 * follows the vector. The typed accessors share one helper that returns the held alternative or
 * throws, with no conversion between kinds.
 */
#include "core/plist/PlistValue.h"

#include "core/errors/Error.h"

PlistData::PlistData(std::shared_ptr<const QByteArray> buffer, qsizetype offset, qsizetype size)
    : buffer_(std::move(buffer))
    , offset_(offset)
    , size_(size) {}

// Copying a QByteArray shares its bytes through Qt's implicit sharing, so no deep copy is made
// here.
PlistData::PlistData(const QByteArray& bytes)
    : buffer_(std::make_shared<const QByteArray>(bytes))
    , offset_(0)
    , size_(bytes.size()) {}

const char* PlistData::data() const {
    return buffer_ ? buffer_->constData() + offset_ : nullptr;
}

QByteArray PlistData::toByteArray() const {
    return size_ == 0 ? QByteArray() : QByteArray(data(), size_);
}

bool PlistData::operator==(const PlistData& other) const {
    // The size test comes first because data() is null for a view without a buffer.
    return size_ == other.size_ && (size_ == 0 || std::equal(data(), data() + size_, other.data()));
}

void PlistDict::set(const QString& key, PlistValue value) {
    const auto found = index_.constFind(key);
    if (found != index_.constEnd()) {
        entries_[*found].second = std::move(value);
        return;
    }
    // The size before the append is the position the new entry gets. Setting a, b, a leaves a at 0
    // with its new value and b at 1.
    index_.insert(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
}

// The pointer leads into entries_, so a later set() that adds a key can invalidate it.
const PlistValue* PlistDict::find(const QString& key) const {
    const auto found = index_.constFind(key);
    return found == index_.constEnd() ? nullptr : &entries_[*found].second;
}

bool PlistDict::operator==(const PlistDict& other) const {
    // Order counts: the same pairs inserted in another order compare unequal.
    return entries_ == other.entries_;
}

QString PlistValue::kindName(Kind kind) {
    switch (kind) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::Boolean:
        return QStringLiteral("boolean");
    case Kind::Integer:
        return QStringLiteral("integer");
    case Kind::Real:
        return QStringLiteral("real");
    case Kind::String:
        return QStringLiteral("string");
    case Kind::Date:
        return QStringLiteral("date");
    case Kind::Data:
        return QStringLiteral("data");
    case Kind::Array:
        return QStringLiteral("array");
    case Kind::Dictionary:
        return QStringLiteral("dictionary");
    }
    return QStringLiteral("unknown");
}

namespace {
// T and wanted must name the same alternative. toReal() on an integer throws "expected a
// property-list real but found integer".
template <typename T> const T& expect(const auto& variant, PlistValue::Kind actual, PlistValue::Kind wanted) {
    if (const T* value = std::get_if<T>(&variant)) {
        return *value;
    }
    throw TypeMismatchError(QStringLiteral("expected a property-list %1 but found %2")
                                .arg(PlistValue::kindName(wanted), PlistValue::kindName(actual)));
}
} // namespace

bool PlistValue::toBool() const {
    return expect<bool>(v_, kind(), Kind::Boolean);
}
std::int64_t PlistValue::toInteger() const {
    return expect<std::int64_t>(v_, kind(), Kind::Integer);
}
double PlistValue::toReal() const {
    return expect<double>(v_, kind(), Kind::Real);
}
const QString& PlistValue::toString() const {
    return expect<QString>(v_, kind(), Kind::String);
}
const PlistDate& PlistValue::toDate() const {
    return expect<PlistDate>(v_, kind(), Kind::Date);
}
const PlistData& PlistValue::toData() const {
    return expect<PlistData>(v_, kind(), Kind::Data);
}
const PlistArray& PlistValue::toArray() const {
    return expect<PlistArray>(v_, kind(), Kind::Array);
}
const PlistDict& PlistValue::toDict() const {
    return expect<PlistDict>(v_, kind(), Kind::Dictionary);
}
