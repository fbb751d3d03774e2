#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace win32 {

using Bytes = std::vector<unsigned char>;

// Seals bytes with the Windows data protection of the current user (DPAPI). Only the same user on
// the same machine can open them again, and only with the same entropy, which ties the value to one
// application and purpose. Never shows a prompt; nothing when the system refuses.
std::optional<Bytes> dpapiProtect(const Bytes& plain, std::string_view entropy);

// The bytes back; nothing for a damaged value, another user's value or the wrong entropy.
std::optional<Bytes> dpapiUnprotect(const Bytes& sealed, std::string_view entropy);

// Overwrites every byte with zero in a way the compiler may not drop (SecureZeroMemory), even when the
// buffer is never read again; the size stays.
void wipe(Bytes& bytes);
void wipe(void* data, std::size_t size);

} // namespace win32
