#include "core/notify/ToastUtil.h"
#include "core/platform/linux/FreedesktopToastPresenter.h"
#include "core/platform/linux/SecretServicePasswordProtector.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// No session bus at all: the situation of a plain test run, a console login or a broken desktop.
class NoSessionBus : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Point both D-Bus clients (GLib's and Qt's) at a socket that does not exist, whatever the
        // environment of the run; they read it at their first connection.
        busDir = new QTemporaryDir;
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(busDir->filePath("no-bus")));
        // Without a runtime directory GLib would make one in the home directory.
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(busDir->path()));
        }
    }
    static void TearDownTestSuite() {
        delete busDir;
        busDir = nullptr;
    }

    static QTemporaryDir* busDir;
};

QTemporaryDir* NoSessionBus::busDir = nullptr;

TEST_F(NoSessionBus, PasswordProtectionFailsAndNothingOpens) {
    SecretServicePasswordProtector protector("com.tavrik.brenlow.test");
    EXPECT_EQ(protector.protect("abcd-efgh-ijkl-mnop"), std::nullopt);
    EXPECT_EQ(protector.protect(QString()), std::nullopt);
    EXPECT_EQ(protector.unprotect("v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
              QString());
    EXPECT_EQ(protector.unprotect("abcd-efgh-ijkl-mnop"), "abcd-efgh-ijkl-mnop"); // older clear text
}

TEST_F(NoSessionBus, ToastsAreDroppedQuietly) {
    ToastUtil toasts(std::make_unique<FreedesktopToastPresenter>());
    toasts.init("Brenlow", "com.tavrik.brenlow");
    toasts.show("Press again to exit");
    EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
}

} // namespace
