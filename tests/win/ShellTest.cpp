/*
 * Checks the win32 shell calls against a real registration in the registry. The fixture registers
 * win_launch_recorder.exe for a test scheme and a test file type; the shell starts it, and it
 * writes the argument it received to record(). The recorder is a separate process, so tests wait
 * for that file before they compare. The remaining tests cover what must be refused, and with
 * which system message.
 */
#include "core/platform/win/Shell.h"
#include "core/platform/win/SystemMessage.h"

#include "WinTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

const std::wstring testScheme = L"brenlow-test";
const std::wstring testExtension = L".brenlowtest";
const std::wstring testFileType = L"Brenlow.TestFile";

// Registers the launch recorder for the test scheme and the test file type, writing to `record`.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keys left by an aborted run go first, so old values cannot mix with the ones set below.
        registration_.remove(testScheme);
        registration_.remove(testExtension);
        registration_.remove(testFileType);
        // With the folder C:\t the command ends in "C:\t\launched.txt" "%1", each in quotes. The
        // quotes keep a path with spaces in one piece, and the recorder exits with an error unless
        // it gets exactly two arguments.
        const std::wstring command =
            L'"' + programDirectory() + L"\\win_launch_recorder.exe\" \"" + record() + L"\" \"%1\"";
        ASSERT_TRUE(registration_.set(testScheme, L"", L"URL:Brenlow test"));
        // The value has no data; its presence is what marks the key as a scheme.
        ASSERT_TRUE(registration_.set(testScheme, L"URL Protocol", L""));
        ASSERT_TRUE(registration_.set(testScheme + L"\\shell\\open\\command", L"", command));
        // The extension only names the file type, and the open command sits under that type.
        ASSERT_TRUE(registration_.set(testExtension, L"", testFileType));
        ASSERT_TRUE(registration_.set(testFileType + L"\\shell\\open\\command", L"", command));
    }

    std::wstring record() const { return folder_.file(L"launched.txt"); }

    TempFolder folder_;
    ClassesRegistration registration_;
};

} // namespace

TEST_F(ShellTest, ASchemeCountsAsRegisteredOnlyWithItsUrlProtocolValue) {
    // This key exists but lacks the URL Protocol value, so finding the key alone must not count as
    // registered.
    ASSERT_TRUE(registration_.set(L"brenlow-test-plain", L"", L"no URL Protocol value"));
    const struct {
        const wchar_t* scheme;
        bool registered;
    } cases[] = {
        {L"brenlow-test", true},
        {L"BRENLOW-TEST", true}, // the registry ignores case, and so do schemes
        {L"brenlow-test-plain", false},
        {L"brenlow-never-registered", false},
        {L".brenlowtest", false},
        // Names that are no schemes are not looked up, even where a key of that path exists.
        {L"brenlow-test\\shell", false},
        {L"", false},
        {L"1brenlow", false},
        {L"brenlow test", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::schemeIsRegistered(c.scheme), c.registered) << utf8(c.scheme);
    }
    // SetUp() does not clear this key, so the test removes it itself.
    registration_.remove(L"brenlow-test-plain");
}

TEST_F(ShellTest, AnAddressReachesTheProgramRegisteredForItsSchemeUnchanged) {
    // The address holds "&" and percent escapes, so any decoding, renewed escaping or cutting on
    // the way would show in the recorded text. "%20", for one, must not arrive as a space.
    const std::wstring address =
        L"brenlow-test://im/chat?chat_type=wpa&uin=123456&version=1&src_type=web&body=%E5%88%86%20x";
    const win32::ShellOutcome outcome = win32::shellOpenAddress(address);
    ASSERT_TRUE(outcome.done) << utf8(outcome.message);
    EXPECT_TRUE(outcome.message.empty());
    EXPECT_EQ(waitForFile(record()), utf8(address));
}

TEST_F(ShellTest, AFileOpensWithTheProgramOfItsType) {
    // The space tests that the path stays one argument, and the Chinese characters test that it
    // arrives without loss.
    const std::wstring file = folder_.file(L"installer 安装" + testExtension);
    writeFile(file, "setup");
    const win32::ShellOutcome outcome = win32::shellOpenFile(file);
    ASSERT_TRUE(outcome.done) << utf8(outcome.message);
    EXPECT_EQ(waitForFile(record()), utf8(file));
}

TEST_F(ShellTest, WhatCannotBeOpenedIsNotDoneWithTheSystemsReason) {
    const std::wstring missing = folder_.file(L"missing" + testExtension);
    // The calls run while this array is being built, so all four outcomes exist before the loop
    // looks at them.
    const struct {
        const char* name;
        win32::ShellOutcome outcome;
    } cases[] = {
        {"unregistered scheme", win32::shellOpenAddress(L"brenlow-never-registered:hello")},
        {"missing file", win32::shellOpenFile(missing)},
        {"folder as file", win32::shellOpenFile(folder_.path())},
        {"reveal missing file", win32::revealInExplorer(missing)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.outcome.done) << c.name;
        EXPECT_FALSE(c.outcome.message.empty()) << c.name;
    }
    EXPECT_EQ(win32::shellOpenFile(missing).message, win32::systemMessage(ERROR_FILE_NOT_FOUND));
}

// A drive letter or a bare name is no address: handing it to the shell would start a program.
TEST_F(ShellTest, OnlyAbsoluteAddressesAreHandedToTheShell) {
    // The file exists and its type is registered, so the shell could open it. Its path also has
    // the form letter, colon, rest, which resembles a scheme, and must still be refused.
    const std::wstring program = folder_.file(L"program" + testExtension);
    writeFile(program, "x");
    // The others lack a colon, have nothing before it, or begin with a digit, which a scheme may
    // not.
    for (const std::wstring& notAnAddress :
         {program, std::wstring(L"notepad"), std::wstring(L":x"), std::wstring(L"1x:y"), std::wstring()}) {
        const win32::ShellOutcome outcome = win32::shellOpenAddress(notAnAddress);
        EXPECT_FALSE(outcome.done) << utf8(notAnAddress);
        EXPECT_EQ(outcome.message, win32::systemMessage(ERROR_INVALID_PARAMETER));
    }
}

TEST(SystemMessage, NamesKnownCodesAndFallsBackToTheNumber) {
    EXPECT_FALSE(win32::systemMessage(ERROR_FILE_NOT_FOUND).empty());
    // Windows ends its message texts with a line break, which must be gone here.
    EXPECT_NE(win32::systemMessage(ERROR_FILE_NOT_FOUND).back(), L'\n');
    // The system has no text for this code, so the number itself is given in hexadecimal.
    EXPECT_EQ(win32::systemMessage(0xE0001234), L"error 0xE0001234");
}
