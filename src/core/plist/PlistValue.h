#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// The bounds of every property-list read, binary or XML alike: a real Info.plist has a few hundred
// values and a few KiB of text, so these lie far above anything a build carries while keeping the
// cost of a hostile file near its size.
inline constexpr int kMaxPlistDepth = 512;
inline constexpr std::int64_t kMaxPlistObjects = 1'000'000;
inline constexpr std::int64_t kMaxPlistDecodedBytes = 64 * 1024 * 1024;

class PlistValue;

// A UTC instant with microsecond resolution, counted from 1970-01-01T00:00:00Z.
struct PlistDate {
    std::int64_t microsSinceEpoch = 0;
    bool operator==(const PlistDate&) const = default;
};

// A read-only view of a run of bytes inside a decoded buffer. The view keeps the buffer alive, so a
// value tree may outlive the call that decoded it without copying its data objects.
class PlistData {
public:
    PlistData() = default;
    PlistData(std::shared_ptr<const QByteArray> buffer, qsizetype offset, qsizetype size);
    explicit PlistData(const QByteArray& bytes);

    const char* data() const;
    qsizetype size() const noexcept { return size_; }
    QByteArray toByteArray() const;
    bool operator==(const PlistData& other) const;

private:
    std::shared_ptr<const QByteArray> buffer_;
    qsizetype offset_ = 0;
    qsizetype size_ = 0;
};

using PlistArray = std::vector<PlistValue>;

// A dictionary that keeps its keys in insertion order. Setting an existing key replaces the value in
// place, so the key keeps its first position.
class PlistDict {
public:
    using Entry = std::pair<QString, PlistValue>;

    void set(const QString& key, PlistValue value);
    const PlistValue* find(const QString& key) const;
    bool contains(const QString& key) const { return index_.contains(key); }
    // Defined after PlistValue: Entry needs the complete type (clang instantiates them eagerly).
    qsizetype size() const noexcept;
    bool empty() const noexcept;
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;
    bool operator==(const PlistDict& other) const;

private:
    std::vector<Entry> entries_;
    QHash<QString, std::size_t> index_;
};

// The property-list value tree shared by the binary reader and the XML writer.
class PlistValue {
public:
    enum class Kind { Null, Boolean, Integer, Real, String, Date, Data, Array, Dictionary };

    PlistValue() = default;
    PlistValue(bool b)
        : v_(b) {}
    PlistValue(std::int64_t i)
        : v_(i) {}
    PlistValue(int i)
        : v_(static_cast<std::int64_t>(i)) {}
    PlistValue(double d)
        : v_(d) {}
    PlistValue(QString s)
        : v_(std::move(s)) {}
    PlistValue(const char* s)
        : v_(QString::fromUtf8(s)) {}
    PlistValue(PlistDate d)
        : v_(d) {}
    PlistValue(PlistData d)
        : v_(std::move(d)) {}
    PlistValue(PlistArray a)
        : v_(std::move(a)) {}
    PlistValue(PlistDict d)
        : v_(std::move(d)) {}

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool isNull() const noexcept { return kind() == Kind::Null; }
    bool isString() const noexcept { return kind() == Kind::String; }
    bool isDictionary() const noexcept { return kind() == Kind::Dictionary; }

    // Typed access; each throws TypeMismatchError when the value is of another kind.
    bool toBool() const;
    std::int64_t toInteger() const;
    double toReal() const;
    const QString& toString() const;
    const PlistDate& toDate() const;
    const PlistData& toData() const;
    const PlistArray& toArray() const;
    const PlistDict& toDict() const;

    bool operator==(const PlistValue& other) const { return v_ == other.v_; }

    static QString kindName(Kind kind);

private:
    std::variant<std::monostate, bool, std::int64_t, double, QString, PlistDate, PlistData, PlistArray,
                 PlistDict>
        v_;
};

inline qsizetype PlistDict::size() const noexcept {
    return static_cast<qsizetype>(entries_.size());
}
inline bool PlistDict::empty() const noexcept {
    return entries_.empty();
}
inline std::vector<PlistDict::Entry>::const_iterator PlistDict::begin() const {
    return entries_.begin();
}
inline std::vector<PlistDict::Entry>::const_iterator PlistDict::end() const {
    return entries_.end();
}
