#include "core/platform/win/KnownFolders.h"

#include "core/platform/win/SystemMessage.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <vector>

namespace win32 {

namespace {

// FOLDERID_Downloads, spelt out so that no import library has to supply it.
constexpr GUID downloadsFolderId = {
    0x374de290, 0x123f, 0x4565, {0x91, 0x64, 0x39, 0xc4, 0x92, 0x5e, 0x46, 0x7b}};

void dropTrailingSeparator(std::wstring& path) {
    // "C:\" stays as it is: without its separator it would name the current directory of drive C.
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
}

FolderAnswer failure(unsigned long code) {
    return FolderAnswer{{}, systemMessage(code)};
}

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// One part of the process token (TokenUser, TokenOwner) in a buffer of its own; empty on failure.
std::vector<unsigned char> tokenPart(TOKEN_INFORMATION_CLASS part) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return {};
    }
    const OwnedHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), part, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), part, buffer.data(), size, &size)) {
        return {};
    }
    return buffer;
}

std::wstring sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
    return text;
}

} // namespace

// Whether the file or folder behind the handle belongs to this user: its owner is the token's user or the
// owner the token gives new objects.
bool ownedByCurrentUser(void* handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const std::unique_ptr<void, LocalFreeDeleter> ownedDescriptor(descriptor);
    const std::vector<unsigned char> user = tokenPart(TokenUser);
    const std::vector<unsigned char> defaultOwner = tokenPart(TokenOwner);
    return owner != nullptr &&
           ((!user.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) ||
            (!defaultOwner.empty() &&
             EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(defaultOwner.data())->Owner)));
}

FolderAnswer downloadsFolderPath() {
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(downloadsFolderId, 0, nullptr, &raw);
    FolderAnswer answer;
    if (SUCCEEDED(result) && raw != nullptr && raw[0] != L'\0') {
        answer.path = raw;
        dropTrailingSeparator(answer.path);
    } else {
        answer = failure(static_cast<unsigned long>(FAILED(result) ? result : E_FAIL));
    }
    CoTaskMemFree(raw);
    return answer;
}

FolderAnswer tempDirectoryPath() {
    std::wstring path(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
        if (length == 0) {
            return failure(GetLastError());
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    dropTrailingSeparator(path);
    return FolderAnswer{path, {}};
}

FolderAnswer privateTempFolder(std::wstring_view name) {
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring_view::npos || name == L"." ||
        name == L"..") {
        return failure(ERROR_INVALID_NAME);
    }
    FolderAnswer temp = tempDirectoryPath();
    if (!temp.found()) {
        return temp;
    }
    std::wstring path = temp.path + L'\\';
    path += name;
    const std::wstring sddl = ownerOnlyFolderSddl();
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (sddl.empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr)) {
        return failure(GetLastError());
    }
    const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    if (!CreateDirectoryW(path.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return failure(GetLastError());
    }
    // Everything below goes through one handle of what stands at the name now, never through a link.
    const HANDLE opened = CreateFileW(
        path.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return failure(GetLastError());
    }
    const OwnedHandle folder(opened);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(folder.get(), &information)) {
        return failure(GetLastError());
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return FolderAnswer{{}, L"not a plain directory: " + path};
    }
    if (!ownedByCurrentUser(folder.get())) {
        return FolderAnswer{{}, L"not owned by the current user: " + path};
    }
    // A folder left by an earlier version, or made by anyone else's rules, gets the list too.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) || !present) {
        return failure(GetLastError());
    }
    const DWORD applied = SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, dacl, nullptr);
    if (applied != ERROR_SUCCESS) {
        return failure(applied);
    }
    return FolderAnswer{path, {}};
}

std::wstring ownerOnlyFolderSddl() {
    const std::vector<unsigned char> user = tokenPart(TokenUser);
    if (user.empty()) {
        return {};
    }
    const std::wstring sid = sidText(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
    if (sid.empty()) {
        return {};
    }
    // P: protected; OICI: inherited by files and folders created inside; FA: full access.
    return L"D:P(A;OICI;FA;;;" + sid + L")";
}

} // namespace win32
