#include "core/upload/RangeDigest.h"

RangeDigest::RangeDigest(qint64 fileSize)
    : fileSize_(fileSize) {}

void RangeDigest::add(qint64 offset, const QByteArray& bytes) {
    if (inOrder_ && offset >= 0 && offset + bytes.size() <= next_) {
        return; // hashed already
    }
    if (!inOrder_ || offset != next_) {
        inOrder_ = false;
        return;
    }
    hash_.add(bytes);
    next_ += bytes.size();
}

std::optional<QString> RangeDigest::result() const {
    if (!inOrder_ || next_ != fileSize_) {
        return std::nullopt;
    }
    return hash_.hex();
}
