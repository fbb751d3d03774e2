/*
 * Implements password sealing on top of the DPAPI helpers, copying between QByteArray and byte
 * vectors in each direction. Vectors that held plaintext are wiped here, but the QByteArray that
 * open returns still holds the password and is left to its receiver.
 */
#include "core/platform/win/DpapiPasswordProtector.h"

#include "core/platform/win/Dpapi.h"

namespace {

win32::Bytes bytesOf(const QByteArray& data) {
    return win32::Bytes(data.begin(), data.end());
}

// The vector is wiped before it is freed: a plain fill of memory about to be released is a store the
// compiler may drop.
QByteArray toByteArray(win32::Bytes&& bytes) {
    // QByteArray makes a deep copy here, so wiping the vector afterwards leaves the result intact.
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    win32::wipe(bytes);
    return data;
}

} // namespace

// The suffix is part of the entropy: changing it or the id makes values sealed earlier impossible
// to open.
DpapiPasswordProtector::DpapiPasswordProtector(const QString& applicationId)
    : entropy_(applicationId.toStdString() + " password v1") {}

std::optional<QByteArray> DpapiPasswordProtector::seal(const QByteArray& plain) {
    win32::Bytes input = bytesOf(plain);
    std::optional<win32::Bytes> sealed = win32::dpapiProtect(input, entropy_);
    win32::wipe(input);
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
