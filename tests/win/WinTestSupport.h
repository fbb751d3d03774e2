#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Small helpers for the tests of the plain Win32 layers, which run under Wine on Linux and natively
// on Windows.

// Whether this process runs under Wine rather than Windows.
bool runningUnderWine();

// The folder of this test program (where its helper programs lie too).
std::wstring programDirectory();

// A fresh folder under the user's temporary directory, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return path_ + L'\\' + name; }

private:
    std::wstring path_;
};

void writeFile(const std::wstring& path, const std::string& bytes);
std::optional<std::string> readFile(const std::wstring& path);

// Waits until a helper program has written the file (at most 30 s) and returns its contents.
std::optional<std::string> waitForFile(const std::wstring& path);

std::string utf8(const std::wstring& text);

// Keys registered under the classes root for the length of a test: where a test may write the
// machine's classes (Wine, an administrator) it does so, elsewhere the user's own classes, which
// Windows merges into HKEY_CLASSES_ROOT.
class ClassesRegistration {
public:
    ClassesRegistration() = default;
    ~ClassesRegistration();
    ClassesRegistration(const ClassesRegistration&) = delete;
    ClassesRegistration& operator=(const ClassesRegistration&) = delete;

    // Sets the string value `name` (empty: the key's default value) of the key `key`, creating it.
    bool set(const std::wstring& key, const std::wstring& name, const std::wstring& value);
    // Removes the key and everything below it now (and at the end).
    void remove(const std::wstring& key);

private:
    std::vector<std::wstring> roots_;
};
