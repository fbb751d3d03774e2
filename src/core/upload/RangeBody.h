#pragma once

#include "core/platform/FileDigest.h"
#include "core/upload/TransferEvents.h"

#include <QFile>
#include <QIODevice>
#include <QString>

// One range of a file as a request body, read from the file as the request is written instead of
// into memory first. It is read once (no seek: a request is never repeated behind the caller's back),
// and the SHA-256 of exactly the bytes it handed out is kept on the way. Opening it throws the
// errors reading the range would (the file is missing, the offset lies beyond it).
class RangeBody final : public QIODevice {
public:
    RangeBody(const QString& path, qint64 offset, qint64 length, RangeObserver onRead = {});

    bool isSequential() const override { return true; }
    bool seek(qint64 /*pos*/) override { return false; }
    qint64 size() const override { return length_; }
    qint64 bytesAvailable() const override { return length_ - read_ + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return read_ >= length_ && QIODevice::bytesAvailable() == 0; }

    // Every byte of the range was handed out.
    bool complete() const { return read_ == length_; }
    // Why the file gave fewer bytes than the range holds; empty while it has not.
    const QString& failure() const { return failure_; }
    // Of the bytes handed out so far (all of the range once complete()).
    QString sha256() const { return hash_.hex(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile file_;
    qint64 offset_;
    qint64 length_;
    qint64 read_ = 0;
    RangeObserver onRead_;
    Sha256 hash_;
    QString failure_;
};
