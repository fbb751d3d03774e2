#pragma once

#include <string>

namespace win32 {

struct AuthenticodeVerdict {
    bool trusted = false;
    long status = 0;      // what WinVerifyTrust answered (0 when trusted)
    std::wstring message; // the system's text for that answer, when not trusted
};

// Whether the file carries a valid Authenticode signature whose certificate chain ends at a root
// this machine trusts, no certificate of the chain being revoked. Shows no user interface. A chain
// whose revocation state cannot be learnt (no network) is not trusted.
AuthenticodeVerdict verifyAuthenticode(const std::wstring& path);

} // namespace win32
