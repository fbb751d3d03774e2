#pragma once

#include "core/platform/FileDigest.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The SHA-256 of a file built from its ranges as the transfer reads them, so that the file is not
// read a second time. It holds while the ranges arrive in order and without gaps; a range read again
// (a part sent once more) adds nothing.
class RangeDigest {
public:
    explicit RangeDigest(qint64 fileSize);
    void add(qint64 offset, const QByteArray& bytes);
    // Lower-case hex, when the ranges covered the whole file in order.
    std::optional<QString> result() const;

private:
    Sha256 hash_;
    qint64 fileSize_;
    qint64 next_ = 0;
    bool inOrder_ = true;
};
