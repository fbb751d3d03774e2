/*
 * Checks win32::verifyAuthenticode against files whose signature state is known: unsigned and
 * missing ones, a program altered after signing, and a signed program with and without its root in
 * the current user's store. The signed samples come from a folder that samplesFolder() looks up,
 * and the tests that need them skip when it returns an empty path. A verdict carries a trusted
 * flag, a status code and a message, and the tests check that these agree. Wine and Windows treat
 * root certificates differently, so the last two tests each run on one of them.
 */
#include "core/platform/win/Authenticode.h"

#include "WinTestSupport.h"

#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

namespace {

// The folder of signed samples, which CTest names in BRENLOW_SIGNED_SAMPLES; empty when there are
// none (make-signed-samples.sh reports itself as skipped then).
std::wstring samplesFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(L"BRENLOW_SIGNED_SAMPLES", folder, MAX_PATH + 1);
    // The call returns 0 for an unset variable and the required size when the buffer is too small.
    // A value of 300 characters gives 301, which is above MAX_PATH (260), so the buffer is not
    // read in that case.
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    const std::wstring path(folder, length);
    // The variable alone is not enough: signed.exe must be there too, so a folder without samples
    // makes the tests skip instead of fail.
    return GetFileAttributesW((path + L"\\signed.exe").c_str()) == INVALID_FILE_ATTRIBUTES ? std::wstring()
                                                                                           : path;
}

// The test root in the current user's root store for the length of a test.
class TrustedTestRoot {
public:
    explicit TrustedTestRoot(const std::string& der)
        : store_(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root")) {
        if (store_ != nullptr) {
            // Replacing an existing entry lets the add succeed when an aborted run left the same
            // root behind. added_ stays null if the add fails, which is what added() reports.
            CertAddEncodedCertificateToStore(
                store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added_);
        }
    }
    // The certificate has to go while the store is still open, so the store is closed last.
    ~TrustedTestRoot() {
        if (added_ != nullptr) {
            CertDeleteCertificateFromStore(added_); // also frees the context
        }
        if (store_ != nullptr) {
            CertCloseStore(store_, 0);
        }
    }
    // A copy would delete the same certificate and close the same store a second time.
    TrustedTestRoot(const TrustedTestRoot&) = delete;
    TrustedTestRoot& operator=(const TrustedTestRoot&) = delete;

    bool added() const { return added_ != nullptr; }

private:
    HCERTSTORE store_;
    PCCERT_CONTEXT added_ = nullptr;
};

} // namespace

// Nothing here is signed: every file must be refused, each with the system's reason.
TEST(Authenticode, UnsignedFilesAreNotTrusted) {
    TempFolder folder;
    // 32768 characters hold the longest path Windows allows. The call returns the length without
    // the terminator, and the resize cuts the string to it.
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
    // Only the unsigned program is held to an exact code; the other cases just need some nonzero
    // status.
    EXPECT_EQ(win32::verifyAuthenticode(copy).status, static_cast<long>(TRUST_E_NOSIGNATURE));
}

TEST(Authenticode, AProgramChangedAfterSigningIsNotTrusted) {
    const std::wstring samples = samplesFolder();
    if (samples.empty()) {
        GTEST_SKIP() << "no signed samples (see make-signed-samples.sh)";
    }
    const std::wstring tampered = samples + L"\\tampered.exe";
    // A missing sample would be refused as well, so its presence is checked first.
    ASSERT_TRUE(readFile(tampered).has_value()) << utf8(tampered);
    const std::optional<std::string> root = readFile(samples + L"\\test-root.der");
    ASSERT_TRUE(root.has_value());
    // With the test root trusted, an unknown root is no longer a reason to refuse the file, which
    // leaves the changed digest.
    TrustedTestRoot trusted(*root);

    const win32::AuthenticodeVerdict verdict = win32::verifyAuthenticode(tampered);
    EXPECT_FALSE(verdict.trusted);
    EXPECT_EQ(verdict.status, static_cast<long>(TRUST_E_BAD_DIGEST));
    EXPECT_FALSE(verdict.message.empty());
}

// Adding a root certificate makes Windows ask the user, so this runs under Wine only.
TEST(Authenticode, ASignedProgramIsTrustedWhenItsRootIs) {
    const std::wstring samples = samplesFolder();
    if (samples.empty() || !runningUnderWine()) {
        GTEST_SKIP() << "needs the signed samples and Wine";
    }
    const std::optional<std::string> root = readFile(samples + L"\\test-root.der");
    ASSERT_TRUE(root.has_value());
    TrustedTestRoot trusted(*root);
    // Stopping here keeps a store problem from looking like a failed signature check below.
    ASSERT_TRUE(trusted.added());

    const win32::AuthenticodeVerdict verdict = win32::verifyAuthenticode(samples + L"\\signed.exe");
    EXPECT_TRUE(verdict.trusted) << utf8(verdict.message);
    EXPECT_EQ(verdict.status, 0);
    EXPECT_TRUE(verdict.message.empty());
}

// Wine's WinVerifyTrust does not check where the chain ends, so this runs on Windows only.
TEST(Authenticode, ASignedProgramFromAnUnknownRootIsNotTrusted) {
    const std::wstring samples = samplesFolder();
    if (samples.empty() || runningUnderWine()) {
        GTEST_SKIP() << "needs the signed samples and Windows";
    }
    // No TrustedTestRoot is made here, so the file that passes in the test above must now be
    // refused for its root alone.
    const win32::AuthenticodeVerdict verdict = win32::verifyAuthenticode(samples + L"\\signed.exe");
    EXPECT_FALSE(verdict.trusted);
    EXPECT_EQ(verdict.status, static_cast<long>(CERT_E_UNTRUSTEDROOT));
}
