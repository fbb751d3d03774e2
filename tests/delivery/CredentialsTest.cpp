/*
 * Checks that the Apple ID and the app-specific password survive a restart in the settings file,
 * with the password written only in protected form. A typical test fills a session, hands it to
 * rememberCredentials with a store on a temporary INI file, then loads it back through a second
 * store on the same path. The protector belongs to the fixture, so the one that protected a
 * password is also the one asked to recover it. Some tests write the file by hand instead, to feed
 * in contents that saving would not produce.
 */
#include "core/delivery/Credentials.h"
#include "core/delivery/UploadSession.h"
#include "core/prefs/SettingsStore.h"

#include "support/FakePasswordProtector.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class CredentialsTest : public testing::Test {
protected:
    QString iniPath() const { return dir.filePath("Brenlow.ini"); }

    // A fresh store on the same file, as after a restart of the program.
    std::unique_ptr<SettingsStore> openStore() const {
        auto store = std::make_unique<SettingsStore>(SettingsStore::iniFile(iniPath()));
        store->initialise();
        return store;
    }

    UploadSession loadAfterRestart() {
        UploadSession session;
        // The store lives only until the end of this statement, so no store object is shared
        // between two loads, or between a save and a load.
        loadCredentials(session, *openStore(), protector);
        return session;
    }

    QTemporaryDir dir;
    FakePasswordProtector protector;
};

TEST_F(CredentialsTest, NothingRememberedLoadsEmptyTexts) {
    const UploadSession session = loadAfterRestart();
    // Dereferencing an empty optional is undefined, so these assertions end the test before the
    // comparisons below can do it.
    ASSERT_TRUE(session.appID.has_value());
    ASSERT_TRUE(session.specificPassword.has_value());
    EXPECT_EQ(*session.appID, QString());
    EXPECT_EQ(*session.specificPassword, QString());
}

TEST_F(CredentialsTest, SurviveARestartWithThePasswordOnlyProtected) {
    UploadSession session;
    session.appID = "dev@example.com";
    session.specificPassword = "abcd-efgh-ijkl-mnop";
    rememberCredentials(session, *openStore(), protector);

    const UploadSession restarted = loadAfterRestart();
    EXPECT_EQ(restarted.appID, "dev@example.com");
    EXPECT_EQ(restarted.specificPassword, "abcd-efgh-ijkl-mnop");
    const QByteArray file = testing_support::readFile(iniPath());
    EXPECT_TRUE(file.contains("appleID=dev@example.com")) << file.toStdString();
    // QSettings quotes values that hold "=" or "/", as base64 may.
    EXPECT_TRUE(file.contains("specificPassword=\"v1:") || file.contains("specificPassword=v1:"))
        << file.toStdString();
    EXPECT_FALSE(file.contains("abcd-efgh-ijkl-mnop")) << file.toStdString();
}

TEST_F(CredentialsTest, AnUnprotectablePasswordIsStoredAsEmpty) {
    UploadSession first;
    first.appID = "old@example.com";
    first.specificPassword = "aaaa-aaaa-aaaa-aaaa";
    rememberCredentials(first, *openStore(), protector);

    // Switched off only after a first save, so the file already holds an old password that the
    // second save has to replace.
    protector.available = false;
    UploadSession second;
    second.appID = "new@example.com";
    second.specificPassword = "bbbb-bbbb-bbbb-bbbb";
    rememberCredentials(second, *openStore(), protector);

    // Back on before the load, so an empty result comes from what was stored and not from a
    // protector that cannot recover it.
    protector.available = true;
    const UploadSession restarted = loadAfterRestart();
    EXPECT_EQ(restarted.appID, "new@example.com");
    EXPECT_EQ(restarted.specificPassword, QString()); // neither the new password nor the old one
    EXPECT_FALSE(testing_support::readFile(iniPath()).contains("bbbb-bbbb-bbbb-bbbb"));
}

TEST_F(CredentialsTest, AnOlderClearTextPasswordIsReadAndThenStoredProtected) {
    {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The password has no "v1:" in front, which is what tells the clear-text form from the
        // protected one.
        file.write("[General]\nappleID=dev@example.com\nspecificPassword=wxyz-wxyz-wxyz-wxyz\n");
    }
    UploadSession session = loadAfterRestart();
    EXPECT_EQ(session.specificPassword, "wxyz-wxyz-wxyz-wxyz");

    rememberCredentials(session, *openStore(), protector);
    EXPECT_FALSE(testing_support::readFile(iniPath()).contains("wxyz-wxyz-wxyz-wxyz"));
    EXPECT_EQ(loadAfterRestart().specificPassword, "wxyz-wxyz-wxyz-wxyz");
}

TEST_F(CredentialsTest, ADamagedProtectedPasswordLoadsEmpty) {
    {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nappleID=dev@example.com\nspecificPassword=v1:"
                   "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n");
    }
    const UploadSession session = loadAfterRestart();
    EXPECT_EQ(session.appID, "dev@example.com");
    EXPECT_EQ(session.specificPassword, QString());
}

TEST_F(CredentialsTest, AStoreThatIsNotReadyYieldsEmptyTextsAndKeepsNothing) {
    // Unlike in openStore(), initialise() is not called, which leaves this store not ready.
    SettingsStore unready(SettingsStore::iniFile(iniPath()));
    UploadSession session;
    session.appID = "dev@example.com";
    session.specificPassword = "abcd-efgh-ijkl-mnop";
    rememberCredentials(session, unready, protector);
    EXPECT_FALSE(QFile::exists(iniPath()));

    // The session still holds both texts, so the load has to overwrite them with empty ones.
    loadCredentials(session, unready, protector);
    EXPECT_EQ(session.appID, QString());
    EXPECT_EQ(session.specificPassword, QString());
}

TEST_F(CredentialsTest, FieldsWithoutAValueAreRememberedAsEmpty) {
    rememberCredentials(UploadSession{}, *openStore(), protector);
    const UploadSession restarted = loadAfterRestart();
    // An optional without a value is unequal to QString(), so these checks also require the load
    // to set both fields.
    EXPECT_EQ(restarted.appID, QString());
    EXPECT_EQ(restarted.specificPassword, QString());
}

} // namespace
