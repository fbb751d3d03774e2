/*
 * Picks the headers, load commands and code signatures out of a Mach-O file while its bytes go by
 * once, without seeking. What is still needed is kept as a list of wants, byte ranges that feed()
 * fills from each chunk; complete() parses a filled one and may add the next, going from magic to
 * fat table or slice header, then load commands, then signature. Chunks have to arrive in file
 * order and without gaps, since position_ is the only record of where a chunk belongs. The first
 * failure stops the scan, and slices read before it stay in the result.
 */
#include "core/validate/MachOScanner.h"

#include <algorithm>

namespace validate {

MachOScanner::MachOScanner(std::uint64_t fileSize)
    : fileSize_(fileSize) {
    want(Purpose::magic, 0, 0, std::min<std::uint64_t>(fileSize, 4));
}

// Registers a byte range of the file, or fails the scan when the range can no longer be served.
// `slice` is an index into result_.slices and means nothing for the magic and the fat table.
void MachOScanner::want(Purpose purpose, std::size_t slice, std::uint64_t offset, std::uint64_t size) {
    // Subtracting instead of adding offset and size keeps a huge 64-bit value from wrapping round
    // and passing the check.
    if (offset > fileSize_ || size > fileSize_ - offset) {
        fail(QStringLiteral("a structure lies past the end of the file"));
        return;
    }
    Want w{purpose, slice, offset, size, {}};
    // The size comes from the file: room grows with the bytes that really arrive.
    w.bytes.reserve(static_cast<qsizetype>(std::min<std::uint64_t>(size, 1024 * 1024)));
    // The first bytes stay at hand: the headers near the start may name each other in any order.
    const auto held = static_cast<std::uint64_t>(prefix_.size());
    if (offset < held) {
        const std::uint64_t take = std::min(size, held - offset);
        w.bytes.append(prefix_.constData() + offset, static_cast<qsizetype>(take));
    }
    // The next missing byte must not lie before position_. With 65536 bytes held and position_ at
    // 131072, a range from 0 to 100000 gets 65536 bytes from the prefix and fails, as the rest has
    // gone by.
    if (offset + static_cast<std::uint64_t>(w.bytes.size()) < position_ &&
        static_cast<std::uint64_t>(w.bytes.size()) < size) {
        fail(QStringLiteral("a structure points back into bytes before it"));
        return;
    }
    wants_.push_back(std::move(w));
}

// Bytes are filled strictly in order, so `have` is the file offset of the next one: a want at 100
// of size 50 that holds 20 bytes takes 30 from a chunk covering 120 to 200.
void MachOScanner::serve(Want& w, const char* data, qsizetype size, std::uint64_t chunkStart) {
    const std::uint64_t chunkEnd = chunkStart + static_cast<std::uint64_t>(size);
    const std::uint64_t have = w.offset + static_cast<std::uint64_t>(w.bytes.size());
    const std::uint64_t wantEnd = w.offset + w.size;
    if (have >= wantEnd || have >= chunkEnd || have < chunkStart) {
        return;
    }
    const std::uint64_t take = std::min(wantEnd, chunkEnd) - have;
    w.bytes.append(data + (have - chunkStart), static_cast<qsizetype>(take));
}

void MachOScanner::feed(const char* data, qsizetype size) {
    if (!active_ || size <= 0) {
        position_ += static_cast<std::uint64_t>(std::max<qsizetype>(size, 0));
        return;
    }
    const std::uint64_t chunkStart = position_;
    if (prefix_.size() < kPrefixBytes) {
        prefix_.append(data, std::min<qsizetype>(size, kPrefixBytes - prefix_.size()));
    }
    // Completing a want may add new ones that begin inside this same chunk: serve until none is left
    // that this chunk can still fill.
    bool progressed = true;
    while (progressed && active_) {
        progressed = false;
        for (std::size_t i = 0; i < wants_.size(); ++i) {
            serve(wants_[i], data, size, chunkStart);
            if (static_cast<std::uint64_t>(wants_[i].bytes.size()) == wants_[i].size) {
                // The want leaves the list before complete() runs, because complete() may append
                // to wants_ or clear it. That is also why the loop is left by break and started
                // afresh.
                const Want done = std::move(wants_[i]);
                wants_.erase(wants_.begin() + static_cast<std::ptrdiff_t>(i));
                // New wants are checked against where this chunk began, not where it ends.
                position_ = chunkStart;
                complete(done);
                progressed = true;
                break;
            }
        }
    }
    position_ = chunkStart + static_cast<std::uint64_t>(size);
}

void MachOScanner::fail(const QString& why) {
    if (result_.problem.isEmpty()) {
        result_.problem = why;
    }
    active_ = false;
    wants_.clear();
}

void MachOScanner::complete(const Want& w) {
    try {
        switch (w.purpose) {
        case Purpose::magic:
            if (!isMachOMagic(w.bytes.constData(), w.bytes.size())) {
                active_ = false;
                wants_.clear();
                return;
            }
            result_.isMachO = true;
            if (isFatMagic(w.bytes.constData(), w.bytes.size())) {
                result_.fat = true;
                // The table: up to kMaxFatSlices entries of 32 bytes; the reader checks the count.
                want(Purpose::fatTable, 0, 0, std::min<std::uint64_t>(fileSize_, 8 + 32ull * kMaxFatSlices));
            } else {
                sliceOffsets_.push_back(0);
                sliceSizes_.push_back(fileSize_);
                result_.slices.emplace_back();
                want(Purpose::sliceHeader, 0, 0, std::min<std::uint64_t>(fileSize_, 32));
            }
            return;
        case Purpose::fatTable: {
            result_.fatSlices = readFatHeader(w.bytes, fileSize_);
            std::vector<FatSlice> byOffset = result_.fatSlices;
            std::sort(byOffset.begin(), byOffset.end(),
                      [](const FatSlice& a, const FatSlice& b) { return a.offset < b.offset; });
            // sliceSizes_ and result_.slices share one index, in order of offset, while
            // result_.fatSlices keeps the order readFatHeader returned, so the two lists need not
            // match by index.
            for (const FatSlice& slice : byOffset) {
                sliceOffsets_.push_back(slice.offset);
                sliceSizes_.push_back(slice.size);
                result_.slices.emplace_back();
            }
            for (std::size_t i = 0; i < byOffset.size() && active_; ++i) {
                want(Purpose::sliceHeader, i, byOffset[i].offset,
                     std::min<std::uint64_t>(byOffset[i].size, 32));
            }
            return;
        }
        case Purpose::sliceHeader: {
            if (w.bytes.size() < 28) {
                throw MachOError("the file is too short for a Mach-O header");
            }
            // Called only for its throw on a magic that is not thin; the size is not needed here.
            machHeaderSize(w.bytes);
            const std::uint32_t end = machHeaderAndCommandsSize(w.bytes, sliceSizes_[w.slice]);
            want(Purpose::sliceCommands, w.slice, w.offset, end);
            return;
        }
        case Purpose::sliceCommands: {
            ScannedSlice& slice = result_.slices[w.slice];
            slice.image = readMachOImage(w.bytes, sliceSizes_[w.slice]);
            if (slice.image.hasCodeSignature) {
                // signatureOffset counts from the start of the image, not of the file: in a slice
                // at 16384, an offset of 32768 gives a want at 49152.
                want(Purpose::signature, w.slice, w.offset + slice.image.signatureOffset,
                     slice.image.signatureSize);
            }
            return;
        }
        case Purpose::signature:
            result_.slices[w.slice].signature = readCodeSignature(w.bytes);
            return;
        }
    } catch (const MachOError& e) {
        fail(QString::fromUtf8(e.what()));
    }
}

// To be called once, after the last chunk, as the result is moved out. A want still open here
// means that fewer bytes arrived than the structures claim.
ScannedMachO MachOScanner::finish() {
    if (!result_.isMachO) {
        return {};
    }
    if (active_ && !wants_.empty()) {
        fail(QStringLiteral("the file ends before the structures its header names"));
    }
    active_ = false;
    return std::move(result_);
}

} // namespace validate
