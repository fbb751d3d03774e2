#include "core/platform/win/Authenticode.h"

#include "core/platform/win/SystemMessage.h"

#include <windows.h>

#include <wincrypt.h>
// wincrypt.h first: the trust headers use its types.
#include <softpub.h>
#include <wintrust.h>

namespace win32 {

AuthenticodeVerdict verifyAuthenticode(const std::wstring& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // The root is trusted by being in the store; every certificate below it is checked for revocation.
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (status == ERROR_SUCCESS) {
        return AuthenticodeVerdict{true, 0, {}};
    }
    return AuthenticodeVerdict{false, status, systemMessage(static_cast<unsigned long>(status))};
}

} // namespace win32
