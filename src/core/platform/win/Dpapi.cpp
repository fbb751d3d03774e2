/*
 * Seals and opens byte buffers through CryptProtectData and CryptUnprotectData, and wipes memory.
 * Both directions take the same path: the sizes are checked, input and entropy are lent to the
 * system as blobs without copying, and the block it allocates is copied into a vector and freed. A
 * refusal comes back as nullopt without the system's error code.
 */
#include "core/platform/win/Dpapi.h"

#include <windows.h>

#include <wincrypt.h>
// wincrypt.h first: dpapi.h uses its blob type.
#include <dpapi.h>

namespace win32 {

namespace {

// DPAPI wants writable pointers even for its inputs, and a valid one for an empty input.
DATA_BLOB blobOf(const void* data, std::size_t size) {
    static unsigned char none = 0;
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(size);
    blob.pbData = size == 0 ? &none : static_cast<BYTE*>(const_cast<void*>(data));
    return blob;
}

Bytes takeOutput(DATA_BLOB& out, bool secret) {
    Bytes bytes(out.pbData, out.pbData + out.cbData);
    if (secret) {
        // Has to come before LocalFree: afterwards the block is no longer ours to write to, and
        // the opened plaintext would stay in the heap.
        wipe(out.pbData, out.cbData);
    }
    LocalFree(out.pbData);
    return bytes;
}

// cbData has 32 bits, so the cast in blobOf would cut a size of 0x100000001 down to 1; callers
// check here first.
bool fitsInBlob(std::size_t size) {
    return size <= 0x7fffffffu;
}

} // namespace

void wipe(void* data, std::size_t size) {
    if (size > 0) {
        SecureZeroMemory(data, size);
    }
}

void wipe(Bytes& bytes) {
    wipe(bytes.data(), bytes.size());
}

std::optional<Bytes> dpapiProtect(const Bytes& plain, std::string_view entropy) {
    if (!fitsInBlob(plain.size()) || !fitsInBlob(entropy.size())) {
        return std::nullopt;
    }
    DATA_BLOB in = blobOf(plain.data(), plain.size());
    DATA_BLOB salt = blobOf(entropy.data(), entropy.size());
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Brenlow", &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::nullopt;
    }
    return takeOutput(out, false);
}

std::optional<Bytes> dpapiUnprotect(const Bytes& sealed, std::string_view entropy) {
    if (sealed.empty() || !fitsInBlob(sealed.size()) || !fitsInBlob(entropy.size())) {
        return std::nullopt;
    }
    DATA_BLOB in = blobOf(sealed.data(), sealed.size());
    DATA_BLOB salt = blobOf(entropy.data(), entropy.size());
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::nullopt;
    }
    return takeOutput(out, true);
}

} // namespace win32
