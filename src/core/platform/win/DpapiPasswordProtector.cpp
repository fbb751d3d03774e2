#include "core/platform/win/DpapiPasswordProtector.h"

#include "core/platform/win/Dpapi.h"

#include <algorithm>

namespace {

win32::Bytes bytesOf(const QByteArray& data) {
    return win32::Bytes(data.begin(), data.end());
}

QByteArray toByteArray(win32::Bytes&& bytes) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    std::fill(bytes.begin(), bytes.end(), 0);
    return data;
}

} // namespace

DpapiPasswordProtector::DpapiPasswordProtector(const QString& applicationId)
    : entropy_(applicationId.toStdString() + " password v1") {}

std::optional<QByteArray> DpapiPasswordProtector::seal(const QByteArray& plain) {
    win32::Bytes input = bytesOf(plain);
    std::optional<win32::Bytes> sealed = win32::dpapiProtect(input, entropy_);
    std::fill(input.begin(), input.end(), 0);
    if (!sealed) {
        return std::nullopt;
    }
    return toByteArray(std::move(*sealed));
}

std::optional<QByteArray> DpapiPasswordProtector::open(const QByteArray& sealed) {
    std::optional<win32::Bytes> plain = win32::dpapiUnprotect(bytesOf(sealed), entropy_);
    if (!plain) {
        return std::nullopt;
    }
    return toByteArray(std::move(*plain));
}

std::unique_ptr<PasswordProtector> createPasswordProtector(const QString& applicationId) {
    return std::make_unique<DpapiPasswordProtector>(applicationId);
}
