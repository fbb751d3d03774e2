/*
 * Checks that win32::writeMarkOfTheWeb writes the exact text of the mark, and that its return
 * value is empty on success and not empty on failure. Each case creates a file, marks it, and
 * reads back both the stream and the file's own content.
 */
#include "core/platform/win/MarkOfTheWeb.h"

#include "WinTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

// The mark sits in the file's "Zone.Identifier" stream (Wine keeps alternate data streams too) and
// leaves the file's own bytes alone.
TEST(MarkOfTheWeb, WritesTheInternetZoneAndTheAddressesBesideTheFile) {
    const TempFolder folder;
    struct Case {
        const char* name;
        std::wstring referrer, host;
        std::string expected;
    };
    // An empty address leaves out its line. In the last case the referrer carries a line break and
    // "ZoneId=0"; copied as it is, it would put a second ZoneId line into the mark. Only that
    // address is dropped, and the host stays.
    const Case cases[] = {
        {"both addresses", L"https://dl.brenlow.app/Brenlow-1.4.0.exe",
         L"https://dl.brenlow.app/Brenlow-1.4.0.exe",
         "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://dl.brenlow.app/Brenlow-1.4.0.exe\r\n"
         "HostUrl=https://dl.brenlow.app/Brenlow-1.4.0.exe\r\n"},
        {"no addresses", L"", L"", "[ZoneTransfer]\r\nZoneId=3\r\n"},
        {"non-ASCII address in UTF-8", L"", L"https://dl.brenlow.app/\u5b89\u88c5.exe",
         "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://dl.brenlow.app/\xe5\xae\x89\xe8\xa3\x85.exe\r\n"},
        {"an address with a line break is left out", L"https://a.example/\r\nZoneId=0",
         L"https://b.example/x.exe", "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://b.example/x.exe\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring file = folder.file(L"Brenlow-Setup.exe");
        writeFile(file, "MZ installer bytes");
        EXPECT_EQ(win32::writeMarkOfTheWeb(file, c.referrer, c.host), L"");
        EXPECT_EQ(readFile(file + L":Zone.Identifier"), c.expected);
        EXPECT_EQ(readFile(file), "MZ installer bytes");
        // Deleting the file removes its streams too, so the next case starts without a mark.
        DeleteFileW(file.c_str());
    }
}

TEST(MarkOfTheWeb, AMissingFileIsReported) {
    const TempFolder folder;
    // The parent folder is missing here, not just the file: opening a stream for writing can
    // create an absent file in a folder that exists.
    EXPECT_NE(win32::writeMarkOfTheWeb(folder.file(L"missing\\x.exe"), L"", L"https://b.example/x.exe"), L"");
}
