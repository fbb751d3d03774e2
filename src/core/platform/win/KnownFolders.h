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

// A folder `name` right under the user's temporary directory, created when missing. It must be a real
// directory there, not a link or junction someone placed at that name, and owned by the current user
// (or the owner the user's token gives new objects: the Administrators group for an elevated
// administrator); it then gets the access list of ownerOnlyFolderSddl, replacing whatever it had.
FolderAnswer privateTempFolder(std::wstring_view name);

// The security descriptor of such a folder in SDDL: a protected access list (nothing inherited from
// the parent) with one entry, full control for the current user over the folder and everything
// created in it. Empty when the current user cannot be known.
std::wstring ownerOnlyFolderSddl();

// Whether the file or folder behind the handle (a HANDLE) belongs to the current user: its owner is
// the token's user or the owner the token gives new objects.
bool ownedByCurrentUser(void* handle);

} // namespace win32
