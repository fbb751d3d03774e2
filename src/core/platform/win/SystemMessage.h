#pragma once

#include <string>

namespace win32 {

// The system's own text for a Win32 error code or an HRESULT, in the user's language, without the
// trailing line break; "error 0x…" when the system has no text for it.
std::wstring systemMessage(unsigned long code);

} // namespace win32
