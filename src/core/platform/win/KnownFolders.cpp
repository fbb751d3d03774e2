#include "core/platform/win/KnownFolders.h"

#include "core/platform/win/SystemMessage.h"

#include <windows.h>

#include <shlobj.h>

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

} // namespace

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
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return failure(GetLastError());
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return failure(GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return FolderAnswer{{}, L"not a plain directory: " + path};
    }
    return FolderAnswer{path, {}};
}

} // namespace win32
