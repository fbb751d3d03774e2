#include "core/platform/win/Shell.h"

#include "core/platform/win/SystemMessage.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

namespace win32 {

namespace {

// Shell extensions that handle a file or an address may be COM objects; the shell wants COM on the
// calling thread. A thread that already has COM keeps its own apartment.
class ComScope {
public:
    ComScope()
        : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT result_;
};

bool isAsciiLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isSchemeName(std::wstring_view scheme) {
    if (scheme.empty() || !isAsciiLetter(scheme.front())) {
        return false;
    }
    for (const wchar_t c : scheme) {
        if (!isAsciiLetter(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.') {
            return false;
        }
    }
    return true;
}

ShellOutcome notDone(unsigned long code) {
    return ShellOutcome{false, systemMessage(code)};
}

ShellOutcome execute(const wchar_t* file, const wchar_t* parameters) {
    ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error box from the shell (the caller reports the failure itself); wait for the hand-off to
    // finish so that the outcome is known when we return.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        return notDone(GetLastError());
    }
    return ShellOutcome{true, {}};
}

bool isExistingFile(const std::wstring& path, unsigned long& error) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = GetLastError();
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    return true;
}

} // namespace

bool schemeIsRegistered(std::wstring_view scheme) {
    if (!isSchemeName(scheme)) {
        return false;
    }
    const std::wstring name(scheme);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    const LSTATUS status = RegQueryValueExW(key, L"URL Protocol", nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

ShellOutcome shellOpenAddress(const std::wstring& address) {
    const std::size_t colon = address.find(L':');
    // A one-letter "scheme" is a drive: that would run a program instead of opening an address.
    if (colon == std::wstring::npos || colon < 2 ||
        !isSchemeName(std::wstring_view(address).substr(0, colon))) {
        return notDone(ERROR_INVALID_PARAMETER);
    }
    return execute(address.c_str(), nullptr);
}

ShellOutcome shellOpenFile(const std::wstring& path) {
    unsigned long error = 0;
    if (!isExistingFile(path, error)) {
        return notDone(error);
    }
    return execute(path.c_str(), nullptr);
}

ShellOutcome revealInExplorer(const std::wstring& path) {
    unsigned long error = 0;
    if (!isExistingFile(path, error)) {
        return notDone(error);
    }
    {
        ComScope com;
        PIDLIST_ABSOLUTE item = nullptr;
        if (SUCCEEDED(SHParseDisplayName(path.c_str(), nullptr, &item, 0, nullptr))) {
            const HRESULT shown = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
            CoTaskMemFree(item);
            if (SUCCEEDED(shown)) {
                return ShellOutcome{true, {}};
            }
        }
    }
    // Older shells and some replacements lack the call; Explorer's own switch does the same.
    const std::wstring parameters = L"/select,\"" + path + L"\"";
    return execute(L"explorer.exe", parameters.c_str());
}

} // namespace win32
