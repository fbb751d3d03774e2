/*
 * Feeds the pieces of a file to one SHA-256 in file order: next_ marks how far the hash has come,
 * pieces beyond it wait in held_, and take() moves it on.
 */
#include "core/upload/RangeDigest.h"

RangeDigest::RangeDigest(qint64 fileSize, qint64 heldLimit)
    : fileSize_(fileSize)
    , heldLimit_(heldLimit) {}

void RangeDigest::add(qint64 offset, const QByteArray& bytes) {
    if (failed_ || offset < 0 || offset + bytes.size() <= next_) {
        return; // hashed already
    }
    if (offset > next_) {
        const auto [at, added] = held_.try_emplace(offset, bytes);
        // A longer piece at the same offset replaces the held one, whose size leaves the total
        // first: 4 bytes replaced by 10 change it by 6.
        if (!added && at->second.size() < bytes.size()) {
            heldBytes_ -= at->second.size();
            at->second = bytes;
        } else if (!added) {
            return;
        }
        heldBytes_ += bytes.size();
        if (heldBytes_ > heldLimit_) {
            failed_ = true;
            held_.clear();
            heldBytes_ = 0;
        }
        return;
    }
    take(offset, bytes);
    // The pieces held ahead may now follow on.
    while (!held_.empty() && held_.begin()->first <= next_) {
        const auto first = held_.begin();
        const QByteArray piece = first->second;
        const qint64 at = first->first;
        heldBytes_ -= piece.size();
        held_.erase(first);
        if (at + piece.size() > next_) {
            take(at, piece);
        }
    }
}

void RangeDigest::take(qint64 offset, const QByteArray& bytes) {
    // Needs offset <= next_ < offset + size: with next_ at 100, a 50-byte piece at 80 skips 20,
    // hashes 30 and leaves next_ at 130.
    const qint64 skip = next_ - offset; // the part of the piece hashed already
    hash_.add(bytes.constData() + skip, bytes.size() - skip);
    next_ += bytes.size() - skip;
}

std::optional<QString> RangeDigest::result() const {
    if (failed_ || next_ != fileSize_) {
        return std::nullopt;
    }
    return hash_.hex();
}
