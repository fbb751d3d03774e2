/*
 * Hands out one range of a file in a single forward pass: the constructor opens and positions the
 * file, then each read is capped at what is left of the range, feeds the same bytes to the hash
 * and the observer, and moves the count on.
 */
#include "core/upload/RangeBody.h"

#include "core/errors/Error.h"

#include <algorithm>

RangeBody::RangeBody(const QString& path, qint64 offset, qint64 length, RangeObserver onRead)
    : file_(path)
    , offset_(offset)
    , length_(length)
    , onRead_(std::move(onRead)) {
    if (!file_.open(QIODevice::ReadOnly)) {
        throw FileSystemError(
            QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file_.errorString()));
    }
    if (offset < 0 || length < 0 || !file_.seek(offset)) {
        throw FileSystemError(QStringLiteral("Cannot seek to %1 in file, path = '%2'").arg(offset).arg(path));
    }
    open(QIODevice::ReadOnly);
}

qint64 RangeBody::readData(char* data, qint64 maxSize) {
    const qint64 wanted = std::min(maxSize, length_ - read_);
    if (wanted <= 0) {
        return 0;
    }
    const qint64 n = file_.read(data, wanted);
    if (n <= 0) {
        // The file shrank or failed under the transfer: the request must not end as if it were whole.
        failure_ =
            n < 0 ? file_.errorString()
                  : QStringLiteral("文件读取异常: 期望 %1 字节，实际读取 %2 字节").arg(length_).arg(read_);
        return -1;
    }
    hash_.add(data, n);
    // The observer gets the position in the file, so this runs before read_ moves: with offset_
    // 100 and 40 bytes read, the piece is reported at 140.
    if (onRead_) {
        onRead_(offset_ + read_, QByteArray(data, static_cast<qsizetype>(n)));
    }
    read_ += n;
    return n;
}
