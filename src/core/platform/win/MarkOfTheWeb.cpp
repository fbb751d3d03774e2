/*
 * Builds the Internet mark as UTF-8 text and writes it to a named stream beside the file's own
 * content. An address that is empty or spans lines is left out, yet the zone lines are still
 * written. The result is an error text, so an empty string means success.
 */
#include "core/platform/win/MarkOfTheWeb.h"

#include "core/platform/win/SystemMessage.h"

#include <windows.h>

namespace win32 {

namespace {

std::string utf8Of(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    // The first call only measures. The length is passed explicitly, so no terminating null is
    // counted: a lone L"é" gives size 2.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

// A line break inside an address would start a line of its own in the stream.
bool isOneLine(const std::wstring& text) {
    return text.find_first_of(L"\r\n") == std::wstring::npos;
}

} // namespace

std::string markOfTheWebText(const std::wstring& referrerUrl, const std::wstring& hostUrl) {
    std::string text = "[ZoneTransfer]\r\nZoneId=3\r\n";
    if (!referrerUrl.empty() && isOneLine(referrerUrl)) {
        text += "ReferrerUrl=" + utf8Of(referrerUrl) + "\r\n";
    }
    if (!hostUrl.empty() && isOneLine(hostUrl)) {
        text += "HostUrl=" + utf8Of(hostUrl) + "\r\n";
    }
    return text;
}

std::wstring writeMarkOfTheWeb(const std::wstring& path, const std::wstring& referrerUrl,
                               const std::wstring& hostUrl) {
    const std::wstring stream = path + L":Zone.Identifier";
    // CREATE_ALWAYS empties a mark that is already there, so no old lines remain behind a shorter
    // text.
    const HANDLE file =
        CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return systemMessage(GetLastError());
    }
    const std::string text = markOfTheWebText(referrerUrl, hostUrl);
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    // Read before CloseHandle and DeleteFileW, which may replace the last error.
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    if (!ok) {
        // Removes the partial mark only; the file itself stays.
        DeleteFileW(stream.c_str());
        // A short write may leave no error code, and the caller still needs a reason.
        return systemMessage(error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error);
    }
    return {};
}

} // namespace win32
