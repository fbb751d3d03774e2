/*
 * Compares the folders that the win32 layer reports with what the Windows API returns, and checks
 * the private folder it makes under the temp directory. An answer holds either a path or a
 * message, and found() tells which. Names made for the private folder end in the process id, so
 * test processes running side by side do not share one. The last test applies one check to two
 * access lists: the one parsed from ownerOnlyFolderSddl() and, on Windows, the one on the folder
 * itself.
 */
#include "core/platform/win/KnownFolders.h"

#include "WinTestSupport.h"

#include <windows.h>

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

namespace {

bool isDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so without the first
    // test a missing path would pass as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isAbsoluteWithoutTrailingSeparator(const std::wstring& path) {
    // The size check comes first so that the indexes exist, and it also turns away a bare root:
    // "C:\" has 3 characters. "C:\Users" passes, while "C:\Users\" and "\\server\share" do not.
    return path.size() > 3 && path[1] == L':' && path[2] == L'\\' && path.back() != L'\\';
}

} // namespace

// The identifier is spelt out in the layer; the SDK's own constant names the same folder.
TEST(KnownFolders, DownloadsIsTheUsersDownloadsKnownFolder) {
    const win32::FolderAnswer answer = win32::downloadsFolderPath();
    ASSERT_TRUE(answer.found()) << utf8(answer.message);
    EXPECT_TRUE(isAbsoluteWithoutTrailingSeparator(answer.path)) << utf8(answer.path);
    EXPECT_TRUE(isDirectory(answer.path)) << utf8(answer.path);

    PWSTR expected = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &expected)));
    EXPECT_EQ(answer.path, std::wstring(expected));
    // The shell allocated this string and the caller has to free it; the comparison above worked
    // on a copy.
    CoTaskMemFree(expected);
    if (runningUnderWine()) {
        EXPECT_EQ(answer.path.substr(answer.path.find_last_of(L'\\') + 1), L"Downloads");
    }
}

TEST(KnownFolders, TempDirectoryIsTheSystemsWithoutItsTrailingSeparator) {
    wchar_t expected[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, expected);
    ASSERT_GT(length, 0u);
    const win32::FolderAnswer answer = win32::tempDirectoryPath();
    ASSERT_TRUE(answer.found()) << utf8(answer.message);
    // GetTempPathW ends its path with a backslash, so one is added back before comparing:
    // "C:\Temp" has to match "C:\Temp\".
    EXPECT_EQ(answer.path + L'\\', std::wstring(expected, length));
    EXPECT_TRUE(isDirectory(answer.path));
}

TEST(KnownFolders, PrivateTempFolderIsCreatedOnceUnderTheTempDirectory) {
    const std::wstring name = L"brenlow-test-private-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring expected = win32::tempDirectoryPath().path + L'\\' + name;
    // Clears an empty folder left by an earlier process with the same id, so that the first call
    // below has to create it. Failure is the normal case and is ignored.
    RemoveDirectoryW(expected.c_str());

    const win32::FolderAnswer first = win32::privateTempFolder(name);
    ASSERT_TRUE(first.found()) << utf8(first.message);
    EXPECT_EQ(first.path, expected);
    EXPECT_TRUE(isDirectory(first.path));
    // A second use finds the folder that is already there.
    writeFile(first.path + L"\\kept.txt", "kept");
    const win32::FolderAnswer second = win32::privateTempFolder(name);
    EXPECT_EQ(second.path, expected);
    // The file must survive the second call, which shows that the folder was neither emptied nor
    // made anew.
    EXPECT_EQ(readFile(first.path + L"\\kept.txt"), "kept");

    // RemoveDirectoryW removes empty folders only, so the file goes first.
    DeleteFileW((first.path + L"\\kept.txt").c_str());
    RemoveDirectoryW(first.path.c_str());
}

TEST(KnownFolders, PrivateTempFolderRefusesAFileAtItsNameAndNamesThatLeaveTheTempDirectory) {
    const std::wstring name = L"brenlow-test-file-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring file = win32::tempDirectoryPath().path + L'\\' + name;
    writeFile(file, "not a folder");
    // If a file at that name were accepted, the caller would get a path in which nothing can be
    // created.
    const win32::FolderAnswer planted = win32::privateTempFolder(name);
    EXPECT_FALSE(planted.found());
    EXPECT_FALSE(planted.message.empty());
    DeleteFileW(file.c_str());

    // Joined to the temp directory, an empty name or "." means that directory itself and ".." its
    // parent. Separators lead to another level, and a colon introduces a drive or an alternate
    // data stream.
    for (const wchar_t* bad : {L"", L".", L"..", L"..\\outside", L"a/b", L"C:\\brenlow", L"x:y"}) {
        const win32::FolderAnswer answer = win32::privateTempFolder(bad);
        EXPECT_FALSE(answer.found()) << utf8(bad);
        EXPECT_FALSE(answer.message.empty()) << utf8(bad);
    }
}

// The folder's access list admits the current user alone, inherited by everything inside and by
// nothing from the parent. Wine (8.0) accepts an access list but keeps none (it reports one made from
// the Unix mode), so there the list itself is checked, and the folder's own only on Windows.
TEST(KnownFolders, PrivateTempFolderAdmitsTheCurrentUserOnly) {
    const std::wstring sddl = win32::ownerOnlyFolderSddl();
    PSECURITY_DESCRIPTOR parsed = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &parsed, nullptr))
        << utf8(sddl);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // The buffer receives the TOKEN_USER and, behind it, the SID it points to, so `me` is valid
    // only while this array lives. A SID takes at most 68 bytes, so 256 is ample.
    unsigned char user[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
    CloseHandle(token);
    const PSID me = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;

    const auto expectOwnerOnly = [me](PSECURITY_DESCRIPTOR descriptor) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
        // A protected list takes no entries from the parent folder.
        EXPECT_NE(control & SE_DACL_PROTECTED, 0);
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
        // A list that is present but null grants access to everyone, so both conditions are
        // needed.
        ASSERT_TRUE(present && dacl != nullptr);
        ASSERT_EQ(dacl->AceCount, 1);
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        // One flag passes the entry on to files and the other to subfolders. The mask leaves other
        // flags out of the comparison.
        EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        EXPECT_EQ(ace->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
        // The SID is stored inside the entry, beginning at SidStart, so the address of that field
        // is the address of the SID.
        EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&ace->SidStart), me));
    };
    expectOwnerOnly(parsed);
    LocalFree(parsed);

    // A folder left with the access list it inherited (an earlier version made it so) is tightened.
    const std::wstring name = L"brenlow-test-acl-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring path = win32::tempDirectoryPath().path + L'\\' + name;
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    const win32::FolderAnswer answer = win32::privateTempFolder(name);
    ASSERT_TRUE(answer.found()) << utf8(answer.message);
    // `owner` will point into the descriptor returned in `actual`, so it may be used only until
    // that is freed.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR actual = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                    nullptr, nullptr, &actual),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(EqualSid(owner, me));
    if (!runningUnderWine()) {
        expectOwnerOnly(actual);
    }
    LocalFree(actual);
    RemoveDirectoryW(path.c_str());
}
