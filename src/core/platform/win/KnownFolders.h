#pragma once

#include <string>
#include <string_view>

namespace win32 {

// A folder path, or the reason there is none.
struct FolderAnswer {
    std::wstring path; // without a trailing separator; empty when there is none
    std::wstring message;
    bool found() const { return !path.empty(); }
};

// The user's Downloads folder (known folder {374DE290-123F-4565-9164-39C4925E467B}), wherever the
// user has moved it. Nothing when it does not exist.
FolderAnswer downloadsFolderPath();

// The user's temporary directory (GetTempPathW).
FolderAnswer tempDirectoryPath();

// A folder `name` right under the user's temporary directory, created when missing. The user's
// temporary directory is already private to the user on Windows; the folder must be a real
// directory there, not a link or junction someone placed at that name.
FolderAnswer privateTempFolder(std::wstring_view name);

} // namespace win32
