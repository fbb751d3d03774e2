#pragma once

#include <string>
#include <string_view>

namespace win32 {

// What the shell said when asked to open or show something.
struct ShellOutcome {
    bool done = false;
    std::wstring message; // the system's reason, when not done
};

// Whether a program is registered for the URL scheme (`mailto`, `mqqwpa`): a key of that name under
// HKEY_CLASSES_ROOT carrying a "URL Protocol" value. Only well-formed scheme names are looked up.
bool schemeIsRegistered(std::wstring_view scheme);

// Opens an absolute address ("scheme:…", scheme of two or more characters) with the program
// registered for its scheme. Never shows the shell's own error dialog.
ShellOutcome shellOpenAddress(const std::wstring& address);

// Opens an existing file with its default program (the installer for a setup program).
ShellOutcome shellOpenFile(const std::wstring& path);

// Opens the file's folder in Explorer with the file selected.
ShellOutcome revealInExplorer(const std::wstring& path);

} // namespace win32
