/*
 * Asks Windows for the text of an error code, trims its end, and falls back to the number in
 * hexadecimal when nothing is left.
 */
#include "core/platform/win/SystemMessage.h"

#include <windows.h>

#include <cwchar>

namespace win32 {

std::wstring systemMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr) {
        text.assign(buffer, length);
    }
    // FormatMessageW allocates the buffer itself; if it failed, the pointer is still null, which
    // LocalFree accepts.
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        wchar_t fallback[32];
        // Code 5 gives "error 0x00000005", 16 characters plus the terminator.
        std::swprintf(fallback, sizeof fallback / sizeof fallback[0], L"error 0x%08lX", code);
        text = fallback;
    }
    return text;
}

} // namespace win32
