#include "platform/win/Authenticode.h"

#include "WinTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

// Nothing here is signed: every file must be refused, each with the system's reason.
TEST(Authenticode, UnsignedFilesAreNotTrusted) {
    TempFolder folder;
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::wstring copy = folder.file(L"app_update.exe");
    ASSERT_TRUE(CopyFileW(self.c_str(), copy.c_str(), FALSE));
    writeFile(folder.file(L"notes.txt"), "not a program");
    writeFile(folder.file(L"empty.exe"), "");

    const struct {
        const char* name;
        std::wstring path;
    } cases[] = {
        {"unsigned program", copy},
        {"text file", folder.file(L"notes.txt")},
        {"empty file", folder.file(L"empty.exe")},
        {"missing file", folder.file(L"missing.exe")},
    };
    for (const auto& c : cases) {
        const win32::AuthenticodeVerdict verdict = win32::verifyAuthenticode(c.path);
        EXPECT_FALSE(verdict.trusted) << c.name;
        EXPECT_NE(verdict.status, 0) << c.name;
        EXPECT_FALSE(verdict.message.empty()) << c.name;
    }
    EXPECT_EQ(win32::verifyAuthenticode(copy).status, static_cast<long>(TRUST_E_NOSIGNATURE));
}
