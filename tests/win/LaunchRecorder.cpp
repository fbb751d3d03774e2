// Stands in for a mail client or messenger in the shell tests: the test registers this program for a
// scheme or a file type, and it writes the argument it was started with (UTF-8) to the file named by
// its first argument. Written under another name first, so the test never reads half a file.

#include <windows.h>

#include <shellapi.h>

#include <string>

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count != 3) {
        return 2;
    }
    const std::wstring target = arguments[1];
    const std::wstring received = arguments[2];
    const int size = WideCharToMultiByte(CP_UTF8, 0, received.c_str(), static_cast<int>(received.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, received.c_str(), static_cast<int>(received.size()), bytes.data(), size,
                        nullptr, nullptr);

    const std::wstring partial = target + L".partial";
    const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
