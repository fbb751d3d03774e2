#pragma once

#include "core/platform/FileDigest.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

// The SHA-256 of a file built from its ranges as the transfer reads them, so that the file is not
// read a second time. Pieces may arrive out of order (parts stream side by side): those ahead of the
// hash are held until the gap before them is filled, up to a limit (kHeldLimit bytes); beyond that the digest
// gives up and the file is read again. A piece read again (a part sent once more) adds nothing.
class RangeDigest {
public:
    static constexpr qint64 kHeldLimit = 96 * 1024 * 1024;

    explicit RangeDigest(qint64 fileSize, qint64 heldLimit = kHeldLimit);
    void add(qint64 offset, const QByteArray& bytes);
    // Lower-case hex, when the pieces covered the whole file.
    std::optional<QString> result() const;

private:
    void take(qint64 offset, const QByteArray& bytes);

    Sha256 hash_;
    qint64 fileSize_;
    qint64 heldLimit_;
    qint64 next_ = 0;
    bool failed_ = false;
    std::map<qint64, QByteArray> held_; // by offset, each beyond next_
    qint64 heldBytes_ = 0;
};
