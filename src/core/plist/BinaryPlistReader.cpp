#include "core/plist/BinaryPlistReader.h"

#include <QDebug>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

PropertyListReadStreamException::PropertyListReadStreamException(const QString& causeText)
    : Error(QStringLiteral("PropertyListReadStreamException: ") + causeText)
    , causeText_(causeText) {}

namespace {

// Objects are decoded once per reference, so a file of a few hundred bytes can describe billions of
// nodes: the whole list is measured against the common bounds before the first value is built.
constexpr int maxNestingDepth = kMaxPlistDepth;
constexpr std::int64_t maxDecodedObjects = kMaxPlistObjects;
constexpr std::int64_t maxDecodedBytes = kMaxPlistDecodedBytes;

// Seconds between 1970-01-01 and 2001-01-01, the epoch of binary property-list dates.
constexpr double appleEpochUnixSeconds = 978307200.0;
// A date must lie within 100,000,000 days of 1970 either way; its microseconds then fit 64 bits.
constexpr double maxUnixSeconds = 100'000'000.0 * 86400.0;

// The error that stops a read; its text becomes the cause of the PropertyListReadStreamException.
struct ReadFailure {
    QString text;
};

[[noreturn]] void unsupported(const QString& message) {
    throw ReadFailure{QStringLiteral("Unsupported operation: ") + message};
}

[[noreturn]] void rangeError(const QString& message) {
    throw ReadFailure{QStringLiteral("RangeError: ") + message};
}

class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : buffer_(std::make_shared<const QByteArray>(bytes))
        , bytes_(reinterpret_cast<const unsigned char*>(buffer_->constData()))
        , size_(buffer_->size()) {}

    PlistValue read() {
        if (size_ < 8) {
            rangeError(QStringLiteral("input of %1 bytes is shorter than the 8-byte header").arg(size_));
        }
        if (ascii(0, 8) != QLatin1StringView("bplist00")) {
            unsupported(QStringLiteral("File is not binary plist or supported version"));
        }

        if (size_ < 32) {
            rangeError(QStringLiteral("input of %1 bytes is shorter than the 32-byte trailer").arg(size_));
        }
        offsetIntSize_ = bytes_[size_ - 26];
        objectRefSize_ = bytes_[size_ - 25];
        numObjects_ = number(size_ - 24, 8);
        const std::int64_t topObject = number(size_ - 16, 8);
        offsetTableOffset_ = number(size_ - 8, 8);

        // The offset table is read entry by entry when an object is looked up; checking its extent
        // here fails a table that does not lie inside the input as building it whole would.
        if (numObjects_ > 0 &&
            !fits(offsetTableOffset_, static_cast<std::uint64_t>(numObjects_), offsetIntSize_)) {
            rangeError(QStringLiteral("offset table of %1 entries of %2 bytes at offset %3 lies outside the "
                                      "input of %4 bytes")
                           .arg(numObjects_)
                           .arg(offsetIntSize_)
                           .arg(offsetTableOffset_)
                           .arg(size_));
        }
        measure(topObject);
        return decode(topObject, 0);
    }

private:
    // Whether count items of width bytes starting at pos lie inside the input, without overflow.
    bool fits(std::int64_t pos, std::uint64_t count, std::uint64_t width) const {
        if (pos < 0 || pos > size_) {
            return false;
        }
        const auto room = static_cast<std::uint64_t>(size_ - pos);
        return width == 0 || count <= room / width;
    }

    void require(std::int64_t pos, std::uint64_t count, std::uint64_t width) const {
        if (!fits(pos, count, width)) {
            if (width == 1) {
                rangeError(QStringLiteral("%1 bytes at offset %2 reach past the end of the input of %3 bytes")
                               .arg(count)
                               .arg(pos)
                               .arg(size_));
            }
            rangeError(QStringLiteral("%1 items of %2 bytes at offset %3 reach past the end of the input of "
                                      "%4 bytes")
                           .arg(count)
                           .arg(width)
                           .arg(pos)
                           .arg(size_));
        }
    }

    // The big-endian number of width bytes at pos in 64-bit two's complement: of a wider number only
    // the last 8 bytes remain, so only those are read.
    std::int64_t number(std::int64_t pos, std::uint64_t width) const {
        require(pos, width, 1);
        std::uint64_t value = 0;
        const std::uint64_t skipped = width > 8 ? width - 8 : 0;
        for (std::uint64_t i = skipped; i < width; ++i) {
            value = (value << 8) | bytes_[pos + static_cast<std::int64_t>(i)];
        }
        return static_cast<std::int64_t>(value);
    }

    // Where object `ref` starts: an entry of the offset table that points inside the input.
    std::int64_t objectPosition(std::int64_t ref) const {
        if (ref < 0 || ref >= numObjects_) {
            rangeError(QStringLiteral("object reference %1 is beyond the offset table of %2 entries")
                           .arg(ref)
                           .arg(std::max<std::int64_t>(numObjects_, 0)));
        }
        // Inside the table, whose extent was checked, so neither product nor sum can overflow.
        const std::int64_t m = number(offsetTableOffset_ + ref * offsetIntSize_, offsetIntSize_);
        if (m < 0 || m >= size_) {
            rangeError(QStringLiteral("object %1 at offset %2 lies outside the input of %3 bytes")
                           .arg(ref)
                           .arg(m)
                           .arg(size_));
        }
        return m;
    }

    struct Sized {
        std::uint64_t count;
        std::int64_t start;
    };

    Sized sizedObject(std::int64_t marker, unsigned info) const {
        if (info < 15) {
            return {info, marker + 1};
        }
        require(marker + 1, 1, 1);
        const std::uint64_t width = std::uint64_t{1} << (bytes_[marker + 1] & 0x0F);
        const std::int64_t count = number(marker + 2, width);
        if (count < 0) {
            rangeError(QStringLiteral("negative count %1 at offset %2").arg(count).arg(marker + 2));
        }
        return {static_cast<std::uint64_t>(count), marker + 2 + static_cast<std::int64_t>(width)};
    }

    void spendObject() {
        if (++decodedObjects_ > maxDecodedObjects) {
            rangeError(
                QStringLiteral("the property list decodes to more than %1 objects").arg(maxDecodedObjects));
        }
    }

    void spendBytes(std::uint64_t bytes) {
        // bytes never exceeds twice the input size, so the sum cannot overflow.
        decodedBytes_ += static_cast<std::int64_t>(bytes);
        if (decodedBytes_ > maxDecodedBytes) {
            rangeError(QStringLiteral("the property list decodes to more than %1 bytes of strings and data")
                           .arg(maxDecodedBytes));
        }
    }

    PlistValue decode(std::int64_t ref, int depth) {
        spendObject();
        const std::int64_t m = objectPosition(ref);
        const unsigned marker = bytes_[m];
        const unsigned type = marker >> 4;
        const unsigned info = marker & 0x0F;

        switch (type) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) {
                return PlistValue(marker == 0x09);
            }
            unsupported(QStringLiteral("Unsupported objectInfo %1").arg(info));
        case 0x1:
            return PlistValue(number(m + 1, std::uint64_t{1} << info));
        case 0x2:
            return PlistValue(real(m + 1, std::uint64_t{1} << info));
        case 0x3:
            if (info != 3) {
                unsupported(QStringLiteral("Unsupported date format %1").arg(info));
            }
            return PlistValue(date(m + 1));
        case 0x4: {
            const Sized sized = sizedObject(m, info);
            require(sized.start, sized.count, 1);
            spendBytes(sized.count);
            return PlistValue(PlistData(buffer_, sized.start, static_cast<qsizetype>(sized.count)));
        }
        case 0x5:
            return PlistValue(asciiString(sizedObject(m, info)));
        case 0x6:
            return PlistValue(utf16String(sizedObject(m, info)));
        case 0xA:
            return array(ref, m, info, depth);
        case 0xD:
            return dictionary(ref, m, info, depth);
        default:
            unsupported(QStringLiteral("Unsupported plist objectType %1").arg(type));
        }
    }

    double real(std::int64_t pos, std::uint64_t width) const {
        if (width == 4) {
            return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(number(pos, 4))));
        }
        if (width == 8) {
            return std::bit_cast<double>(number(pos, 8));
        }
        unsupported(QStringLiteral("Unsupported real size"));
    }

    PlistDate date(std::int64_t pos) const {
        const double seconds = std::bit_cast<double>(number(pos, 8));
        const double unixSeconds = std::trunc(seconds) + appleEpochUnixSeconds;
        if (!std::isfinite(seconds) || std::fabs(unixSeconds) > maxUnixSeconds) {
            rangeError(QStringLiteral("date of %1 seconds after 2001-01-01 is out of range").arg(seconds));
        }
        return PlistDate{static_cast<std::int64_t>(unixSeconds) * 1'000'000};
    }

    QString asciiString(Sized sized) {
        require(sized.start, sized.count, 1);
        spendBytes(2 * sized.count);
        return ascii(sized.start, static_cast<qsizetype>(sized.count));
    }

    // count bytes at pos (inside the input) decoded as strict 7-bit ASCII.
    QString ascii(std::int64_t pos, qsizetype count) const {
        const auto* chars = bytes_ + pos;
        for (qsizetype i = 0; i < count; ++i) {
            if (chars[i] > 0x7F) {
                throw ReadFailure{QStringLiteral("FormatException: byte 0x%1 at offset %2 is not 7-bit ASCII")
                                      .arg(chars[i], 2, 16, QLatin1Char('0'))
                                      .arg(pos + i)};
            }
        }
        return QString::fromLatin1(reinterpret_cast<const char*>(chars), count);
    }

    QString utf16String(Sized sized) {
        require(sized.start, sized.count, 2);
        spendBytes(2 * sized.count);
        QString text(static_cast<qsizetype>(sized.count), Qt::Uninitialized);
        auto* units = text.data();
        const auto* source = bytes_ + sized.start;
        for (std::uint64_t i = 0; i < sized.count; ++i) {
            units[i] = QChar(static_cast<char16_t>((source[2 * i] << 8) | source[2 * i + 1]));
        }
        return text;
    }

    // Guards one container on the current path: the depth limit and the cycle check. The path is a
    // bitmap over input positions (every container starts inside the input), so a check costs no
    // allocation however many nodes the tree has.
    class PathEntry {
    public:
        PathEntry(Reader& reader, std::int64_t position, std::int64_t ref, int depth)
            : path_(reader.path_)
            , position_(static_cast<std::size_t>(position)) {
            if (depth >= maxNestingDepth) {
                rangeError(QStringLiteral("containers nest deeper than %1 levels").arg(maxNestingDepth));
            }
            if (path_.empty()) {
                path_.resize(static_cast<std::size_t>(reader.size_));
            }
            if (path_[position_]) {
                rangeError(QStringLiteral("object %1 at offset %2 contains itself").arg(ref).arg(position));
            }
            path_[position_] = true;
        }
        ~PathEntry() { path_[position_] = false; }
        PathEntry(const PathEntry&) = delete;
        PathEntry& operator=(const PathEntry&) = delete;

    private:
        std::vector<bool>& path_;
        std::size_t position_;
    };

    // Room for the elements up front, but never more than the budget could still fill.
    std::size_t reservation(std::uint64_t count) const {
        const auto left = static_cast<std::uint64_t>(maxDecodedObjects - decodedObjects_);
        return static_cast<std::size_t>(std::min<std::uint64_t>({count, left, 4096}));
    }

    PlistValue array(std::int64_t ref, std::int64_t m, unsigned info, int depth) {
        const Sized sized = sizedObject(m, info);
        require(sized.start, sized.count, objectRefSize_);
        const PathEntry entry(*this, m, ref, depth);
        PlistArray elements;
        elements.reserve(reservation(sized.count));
        for (std::uint64_t j = 0; j < sized.count; ++j) {
            const std::int64_t ref =
                number(sized.start + static_cast<std::int64_t>(j * objectRefSize_), objectRefSize_);
            elements.push_back(decode(ref, depth + 1));
        }
        return PlistValue(std::move(elements));
    }

    PlistValue dictionary(std::int64_t ref, std::int64_t m, unsigned info, int depth) {
        const Sized sized = sizedObject(m, info);
        // Keys first, then values: 2 × count references, checked as count pairs to avoid overflow.
        require(sized.start, sized.count, 2 * std::uint64_t{objectRefSize_});
        const PathEntry entry(*this, m, ref, depth);
        PlistDict dict;
        for (std::uint64_t j = 0; j < sized.count; ++j) {
            const auto keyAt = sized.start + static_cast<std::int64_t>(j * objectRefSize_);
            const auto valueAt = sized.start + static_cast<std::int64_t>((sized.count + j) * objectRefSize_);
            const std::int64_t keyRef = number(keyAt, objectRefSize_);
            const std::int64_t valueRef = number(valueAt, objectRefSize_);
            PlistValue key = decode(keyRef, depth + 1);
            if (!key.isString()) {
                throw ReadFailure{QStringLiteral("TypeError: dictionary key of kind %1 is not a string")
                                      .arg(PlistValue::kindName(key.kind()))};
            }
            dict.set(key.toString(), decode(valueRef, depth + 1));
        }
        return PlistValue(std::move(dict));
    }

    // What an object expands to when each reference is decoded into a copy of its own, as decode
    // does: objects, bytes of strings and data, and the levels of containers from it down.
    struct Expansion {
        std::int64_t objects = 0;
        std::int64_t bytes = 0;
        int height = 0;
        bool known = false;
    };

    // Walks the object graph once, each object once however often it is referenced, and refuses a
    // list whose top object expands beyond the budget before anything is built. Structural faults
    // met on the way (references, counts, cycles, depth) fail with decode's own messages; faults in
    // the contents of scalars are left to decode.
    void measure(std::int64_t topObject) {
        // Every reference lies below numObjects_, which the offset table bounds by the input size
        // unless its entries are 0 bytes wide; then every object is the header at offset 0, a scalar,
        // and nothing beyond the input size needs remembering.
        expansions_.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(numObjects_, 0, size_)), {});
        expand(topObject, 0);
        expansions_ = {};
    }

    Expansion expand(std::int64_t ref, int depth) {
        const std::int64_t m = objectPosition(ref);
        const bool remembered = static_cast<std::uint64_t>(ref) < expansions_.size();
        if (remembered && expansions_[static_cast<std::size_t>(ref)].known) {
            const Expansion& known = expansions_[static_cast<std::size_t>(ref)];
            if (depth + known.height > maxNestingDepth) {
                rangeError(QStringLiteral("containers nest deeper than %1 levels").arg(maxNestingDepth));
            }
            return known;
        }
        const unsigned marker = bytes_[m];
        const unsigned info = marker & 0x0F;
        Expansion expansion{1, 0, 0, true};
        switch (marker >> 4) {
        case 0x4: {
            const Sized sized = sizedObject(m, info);
            require(sized.start, sized.count, 1);
            expansion.bytes = static_cast<std::int64_t>(sized.count);
            break;
        }
        case 0x5:
        case 0x6: {
            const Sized sized = sizedObject(m, info);
            require(sized.start, sized.count, marker >> 4 == 0x5 ? 1 : 2);
            expansion.bytes = static_cast<std::int64_t>(2 * sized.count);
            break;
        }
        case 0xA:
        case 0xD: {
            const bool isArray = marker >> 4 == 0xA;
            const Sized sized = sizedObject(m, info);
            require(sized.start, sized.count, (isArray ? 1 : 2) * std::uint64_t{objectRefSize_});
            const PathEntry entry(*this, m, ref, depth);
            const auto add = [&](std::uint64_t slot) {
                const auto at = sized.start + static_cast<std::int64_t>(slot * objectRefSize_);
                const Expansion inner = expand(number(at, objectRefSize_), depth + 1);
                expansion.objects += inner.objects;
                expansion.bytes += inner.bytes;
                expansion.height = std::max(expansion.height, inner.height);
                checkBudget(expansion);
            };
            // In decode's order: each key, then its value.
            for (std::uint64_t j = 0; j < sized.count; ++j) {
                add(j);
                if (!isArray) {
                    add(sized.count + j);
                }
            }
            ++expansion.height;
            break;
        }
        default: // scalars, and markers that decode refuses with its own message
            break;
        }
        checkBudget(expansion);
        if (remembered) {
            expansions_[static_cast<std::size_t>(ref)] = expansion;
        }
        return expansion;
    }

    // Both sums stay below twice the budget plus one input's worth, far from overflowing.
    static void checkBudget(const Expansion& expansion) {
        if (expansion.objects > maxDecodedObjects) {
            rangeError(
                QStringLiteral("the property list decodes to more than %1 objects").arg(maxDecodedObjects));
        }
        if (expansion.bytes > maxDecodedBytes) {
            rangeError(QStringLiteral("the property list decodes to more than %1 bytes of strings and data")
                           .arg(maxDecodedBytes));
        }
    }

    std::shared_ptr<const QByteArray> buffer_;
    const unsigned char* bytes_;
    std::int64_t size_;

    unsigned offsetIntSize_ = 0;
    unsigned objectRefSize_ = 0;
    std::int64_t numObjects_ = 0;
    std::int64_t offsetTableOffset_ = 0;

    std::int64_t decodedObjects_ = 0;
    std::int64_t decodedBytes_ = 0;
    std::vector<bool> path_;
    std::vector<Expansion> expansions_;
};

} // namespace

PlistValue readBinaryPlist(const QByteArray& bytes) {
    QString cause;
    try {
        return Reader(bytes).read();
    } catch (const ReadFailure& failure) {
        cause = failure.text;
    } catch (const PropertyListReadStreamException&) {
        throw;
    } catch (const std::bad_alloc&) {
        cause = QStringLiteral("Out of Memory");
    } catch (const std::exception& e) {
        cause = errorText(e);
    }
    PropertyListReadStreamException failure(cause);
    qWarning().noquote() << failure.text();
    throw failure;
}
