#pragma once

#include <string>

namespace win32 {

// Marks a downloaded file as coming from the Internet, as browsers do: the NTFS stream
// "Zone.Identifier" of the file receives "[ZoneTransfer]", "ZoneId=3" and the two addresses, so that
// SmartScreen and the shell's "Open File" warning look at it before it runs. The addresses are
// written as given (the caller drops user info and query). Empty on success, else the reason (a
// volume without alternate data streams, such as FAT32, has no place for the mark).
std::wstring writeMarkOfTheWeb(const std::wstring& path, const std::wstring& referrerUrl,
                               const std::wstring& hostUrl);

// The text of that stream.
std::string markOfTheWebText(const std::wstring& referrerUrl, const std::wstring& hostUrl);

} // namespace win32
