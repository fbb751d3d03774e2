#include "core/platform/win/KnownFolders.h"

#include "WinTestSupport.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

namespace {

bool isDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isAbsoluteWithoutTrailingSeparator(const std::wstring& path) {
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
    EXPECT_EQ(answer.path + L'\\', std::wstring(expected, length));
    EXPECT_TRUE(isDirectory(answer.path));
}

TEST(KnownFolders, PrivateTempFolderIsCreatedOnceUnderTheTempDirectory) {
    const std::wstring name = L"brenlow-test-private-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring expected = win32::tempDirectoryPath().path + L'\\' + name;
    RemoveDirectoryW(expected.c_str());

    const win32::FolderAnswer first = win32::privateTempFolder(name);
    ASSERT_TRUE(first.found()) << utf8(first.message);
    EXPECT_EQ(first.path, expected);
    EXPECT_TRUE(isDirectory(first.path));
    // A second use finds the folder that is already there.
    writeFile(first.path + L"\\kept.txt", "kept");
    const win32::FolderAnswer second = win32::privateTempFolder(name);
    EXPECT_EQ(second.path, expected);
    EXPECT_EQ(readFile(first.path + L"\\kept.txt"), "kept");

    DeleteFileW((first.path + L"\\kept.txt").c_str());
    RemoveDirectoryW(first.path.c_str());
}

TEST(KnownFolders, PrivateTempFolderRefusesAFileAtItsNameAndNamesThatLeaveTheTempDirectory) {
    const std::wstring name = L"brenlow-test-file-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring file = win32::tempDirectoryPath().path + L'\\' + name;
    writeFile(file, "not a folder");
    const win32::FolderAnswer planted = win32::privateTempFolder(name);
    EXPECT_FALSE(planted.found());
    EXPECT_FALSE(planted.message.empty());
    DeleteFileW(file.c_str());

    for (const wchar_t* bad : {L"", L".", L"..", L"..\\outside", L"a/b", L"C:\\brenlow", L"x:y"}) {
        const win32::FolderAnswer answer = win32::privateTempFolder(bad);
        EXPECT_FALSE(answer.found()) << utf8(bad);
        EXPECT_FALSE(answer.message.empty()) << utf8(bad);
    }
}
