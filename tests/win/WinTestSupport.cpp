/*
 * Win32 plumbing that lets tests exchange files with helper programs and register class keys,
 * cleaning up afterwards. File reads report a file that cannot be opened as an empty optional, and
 * the polling wait is built on that. Folders and registry keys belong to objects whose destructors
 * delete them, so they must outlive any helper that uses them.
 */
#include "WinTestSupport.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <shellapi.h>
#include <thread>

// Wine's ntdll exports this extra function, which the Windows one lacks.
bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring programDirectory() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    // Drops the program's name and the backslash before it: C:\t\a.exe gives C:\t.
    return path.substr(0, path.find_last_of(L'\\'));
}

TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    static int counter = 0;
    // GetTempPathW's result already ends in a backslash. The process id separates test programs
    // running at once, the counter the folders within one.
    path_ = std::wstring(temp) + L"brenlow-win-test-" + std::to_wstring(GetCurrentProcessId()) + L'-' +
            std::to_wstring(++counter);
    CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() {
    // SHFileOperation wants a list ending in two NULs.
    std::wstring from = path_ + L'\0';
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    // Without this flag a confirmation or error dialog could halt an unattended run.
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
}

void writeFile(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::optional<std::string> readFile(const std::wstring& path) {
    // Sharing only reads makes the open fail while another process still holds the file open for
    // writing, so waitForFile keeps polling instead of returning half the text.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    // At the end of the file ReadFile succeeds with zero bytes: 5000 bytes arrive as 4096, 904,
    // then 0.
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    CloseHandle(file);
    return bytes;
}

std::optional<std::string> waitForFile(const std::wstring& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::optional<std::string> contents = readFile(path)) {
            return contents;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::string utf8(const std::wstring& text) {
    // WideCharToMultiByte treats a length of zero as an error.
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

ClassesRegistration::~ClassesRegistration() {
    // Iterates over a copy because remove() erases from roots_.
    for (const std::wstring& key : std::vector<std::wstring>(roots_)) {
        remove(key);
    }
}

bool ClassesRegistration::set(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    // For A\B\C this is A; without a backslash find gives npos and the whole key is taken.
    const std::wstring root = key.substr(0, key.find(L'\\'));
    if (std::find(roots_.begin(), roots_.end(), root) == roots_.end()) {
        roots_.push_back(root);
    }
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                     &handle, nullptr);
    if (status != ERROR_SUCCESS) {
        const std::wstring userKey = L"Software\\Classes\\" + key;
        status = RegCreateKeyExW(HKEY_CURRENT_USER, userKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                 &handle, nullptr);
    }
    if (status != ERROR_SUCCESS) {
        return false;
    }
    // A null name addresses the default value. The size is in bytes and includes the NUL: "abc"
    // takes 8.
    status = RegSetValueExW(handle, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return status == ERROR_SUCCESS;
}

void ClassesRegistration::remove(const std::wstring& key) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    const std::wstring userKey = L"Software\\Classes\\" + key;
    RegDeleteTreeW(HKEY_CURRENT_USER, userKey.c_str());
    // Only a top-level key matches; after removing A\B, A stays listed for the destructor.
    roots_.erase(std::remove(roots_.begin(), roots_.end(), key), roots_.end());
}
