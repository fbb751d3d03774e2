// Runs inside a private D-Bus session with a throw-away GNOME Keyring (run-in-session.sh): the real
// Secret Service and a notification server on the real bus.
#include "core/delivery/Credentials.h"
#include "core/delivery/UploadSession.h"
#include "core/notify/ToastUtil.h"
#include "core/platform/linux/FreedesktopToastPresenter.h"
#include "core/platform/linux/SecretServicePasswordProtector.h"
#include "core/prefs/SettingsStore.h"

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

using testing_support::u;

namespace {

// Selects the keyring item that holds the key. Protectors built separately with this id open each
// other's values; one built with another id does not.
const QString application = QStringLiteral("com.tavrik.brenlow.test");

// Fails the test loudly unless the wrapper prepared the expected kind of session.
void requireSession(const char* kind) {
    // The variable names a single kind, so the locked and the unlocked tests need separate runs,
    // each in its own session.
    ASSERT_EQ(qEnvironmentVariable("BRENLOW_TEST_SESSION"), QLatin1String(kind))
        << "run this test through tests/platform/linux/run-in-session.sh " << kind;
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
}

class SecretServiceUnlocked : public testing::Test {
protected:
    // A fatal failure during SetUp makes GoogleTest skip the test body, so the keyring is not
    // exercised in the wrong session.
    void SetUp() override { requireSession("unlocked"); }

    SecretServicePasswordProtector protector{application};
};

TEST_F(SecretServiceUnlocked, RoundTripsEveryTextWithAFreshNoncePerValue) {
    const QString passwords[] = {u("abcd-efgh-ijkl-mnop"), u("пароль-密码-🔑-ümlaut"), QString(),
                                 QString(10000, QLatin1Char('x')) + u("尾")};
    for (const QString& password : passwords) {
        const std::optional<QString> first = protector.protect(password);
        ASSERT_TRUE(first.has_value()) << "the keyring of the test session cannot be reached";
        // The same text is sealed twice: a repeated nonce would show up as two equal values, while
        // both must still open to the same password.
        const std::optional<QString> second = protector.protect(password);
        ASSERT_TRUE(second.has_value());
        EXPECT_TRUE(first->startsWith("v1:"));
        EXPECT_NE(*first, *second);
        if (!password.isEmpty()) {
            EXPECT_FALSE(first->contains(password));
        }
        EXPECT_EQ(protector.unprotect(*first), password);
        EXPECT_EQ(protector.unprotect(*second), password);
        // The key lives in the keyring, not in the object.
        EXPECT_EQ(SecretServicePasswordProtector(application).unprotect(*first), password);
    }
}

TEST_F(SecretServiceUnlocked, ADamagedValueOrAMissingKeyGivesAnEmptyPassword) {
    const std::optional<QString> stored = protector.protect("abcd-efgh-ijkl-mnop");
    ASSERT_TRUE(stored.has_value());
    const QByteArray sealed = QByteArray::fromBase64(stored->mid(3).toLatin1());
    // One flipped bit in the nonce, the ciphertext and the tag.
    for (const qsizetype at : {qsizetype(0), qsizetype(30), sealed.size() - 1}) {
        // Damages a new copy on each pass, so exactly one bit is wrong each time and the earlier
        // flips do not add up.
        QByteArray damaged = sealed;
        damaged[at] = char(damaged[at] ^ 0x01);
        EXPECT_EQ(protector.unprotect("v1:" + QString::fromLatin1(damaged.toBase64())), QString()) << at;
    }
    // A cut value: still proper base64 behind the prefix, but only the first 39 of the sealed
    // bytes.
    EXPECT_EQ(protector.unprotect("v1:" + QString::fromLatin1(sealed.first(39).toBase64())), QString());
    EXPECT_EQ(protector.unprotect("v1:%%%"), QString());
    // Another item of the keyring, which holds no key yet: nothing it has not sealed opens.
    EXPECT_EQ(SecretServicePasswordProtector(application + ".other").unprotect(*stored), QString());
}

TEST_F(SecretServiceUnlocked, CredentialsSurviveARestartWithThePasswordOnlyProtected) {
    QTemporaryDir dir;
    const QString iniPath = dir.filePath("Brenlow.ini");
    const QString password = u("wxyz-wxyz-wxyz-wxyz");
    {
        // This scope is the first run of the program. Its store and session are gone before the
        // file is read, so the second half can draw only on the ini file and the keyring.
        SettingsStore store(SettingsStore::iniFile(iniPath));
        store.initialise();
        UploadSession session;
        session.appID = "dev@example.com";
        session.specificPassword = password;
        rememberCredentials(session, store, protector);
    }
    const QByteArray file = testing_support::readFile(iniPath);
    EXPECT_TRUE(file.contains("appleID=dev@example.com"));
    // Base64 can end in = padding, and an ini writer may put quotes round such a value, so both
    // spellings count.
    EXPECT_TRUE(file.contains("specificPassword=\"v1:") || file.contains("specificPassword=v1:"));
    // Searches the whole file, not just one key. The password is plain ASCII, so ini escaping
    // could not disguise it.
    EXPECT_FALSE(file.contains(password.toUtf8()));

    SettingsStore restarted(SettingsStore::iniFile(iniPath));
    restarted.initialise();
    UploadSession session;
    // Builds a new protector instead of using the fixture's, so the key has to come from the
    // keyring as it would after a restart.
    loadCredentials(session, restarted, *createPasswordProtector(application));
    EXPECT_EQ(session.appID, "dev@example.com");
    EXPECT_EQ(session.specificPassword, password);
}

// A keyring daemon whose collection is locked and cannot ask the user to unlock it.
TEST(SecretServiceLocked, ProtectionFailsAndThePasswordIsNotRemembered) {
    requireSession("locked");
    SecretServicePasswordProtector protector(application);
    EXPECT_EQ(protector.protect("abcd-efgh-ijkl-mnop"), std::nullopt);
    EXPECT_EQ(protector.unprotect("v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
              QString());

    QTemporaryDir dir;
    SettingsStore store(SettingsStore::iniFile(dir.filePath("Brenlow.ini")));
    store.initialise();
    UploadSession session;
    session.appID = "dev@example.com";
    session.specificPassword = "abcd-efgh-ijkl-mnop";
    // protect yields nullopt here, and the two parts of the login then fare differently: the
    // account name is still saved, while the password is left out rather than written in clear
    // text.
    rememberCredentials(session, store, protector);
    EXPECT_EQ(store.getText("appleID"), "dev@example.com");
    EXPECT_EQ(store.getText("specificPassword"), QString());
}

// A notification server on the session bus that records what it is asked to show.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown {
        QString appName;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    explicit FakeNotificationServer(QStringList capabilities)
        : capabilities_(std::move(capabilities)) {}

    // In order of arrival, so index 0 is the first toast shown.
    std::vector<Shown> shown;

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities_; }
    // ExportAllSlots publishes the slot under its C++ name and derives the D-Bus signature from
    // the parameter types. The unused parameters must therefore stay, in this order, for a
    // standard Notify call to match.
    uint Notify(const QString& appName, uint /*replacesId*/, const QString& /*icon*/, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& hints,
                int /*timeout*/) {
        // Recorded before the signal goes out, because the waiting side counts the entries when it
        // receives it.
        shown.push_back({appName, summary, body, hints});
        Q_EMIT notified();
        // The size after the push serves as the id: 1 for the first toast, 2 for the second, and
        // so not the 0 that the notification specification rules out.
        return uint(shown.size());
    }

Q_SIGNALS:
    void notified();

private:
    QStringList capabilities_;
};

class NotificationService : public testing::Test {
protected:
    void SetUp() override { requireSession("unlocked"); }

    // Serves on a connection of its own, as a separate program would.
    void serve(FakeNotificationServer& server) {
        ASSERT_TRUE(serverBus.isConnected());
        ASSERT_TRUE(serverBus.registerService("org.freedesktop.Notifications"));
        // registerObject does not replace an object already at the path, so one server has to be
        // unregistered before the next is served.
        ASSERT_TRUE(serverBus.registerObject("/org/freedesktop/Notifications", &server,
                                             QDBusConnection::ExportAllSlots));
    }
    // Also runs when an ASSERT has left the test body early, before the clean-up at the end of its
    // loop. After a full run the object and the name are already gone and only the connection is
    // left to close.
    void TearDown() override {
        serverBus.unregisterObject("/org/freedesktop/Notifications");
        serverBus.unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus("fake-notification-server");
    }

    // Runs the event loop until the server has shown `count` notifications (or a generous limit has
    // passed, which fails the test through the count).
    static void waitForNotifications(FakeNotificationServer& server, std::size_t count) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        // With count 2 the first signal leaves the loop running and the second ends it. Naming
        // loop as the context drops the connection when loop is destroyed, so a later signal
        // cannot touch these locals.
        QObject::connect(&server, &FakeNotificationServer::notified, &loop, [&] {
            if (server.shown.size() >= count) {
                loop.quit();
            }
        });
        limit.start(20000);
        // If everything has already arrived, no further signal would end the loop and it would sit
        // out the full 20 seconds.
        if (server.shown.size() < count) {
            loop.exec();
        }
    }

    // The name must match the one TearDown disconnects, so that the next test's fixture opens a
    // new connection.
    QDBusConnection serverBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notification-server");
};

TEST_F(NotificationService, ShowsTitleAndBodyUnderTheApplicationId) {
    struct Case {
        const char* name;
        QStringList capabilities;
        const char* body; // as the server must receive it
    };
    // The same toast goes to both servers. Without body-markup the text arrives as typed; with it,
    // a < b becomes a &lt; b and the double quotes become &quot;, while the single quotes stay.
    const Case cases[] = {
        {"plain-text server", {"body"}, "a < b & \"c\" 'd' 再按一次退出"},
        {"markup server", {"body", "body-markup"}, "a &lt; b &amp; &quot;c&quot; 'd' 再按一次退出"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts with an empty list, so the count of 2 below covers
        // this case alone.
        FakeNotificationServer server(c.capabilities);
        serve(server);
        // The case name doubles as the connection name, giving each case its own client
        // connection; the disconnect at the end of the loop must use the same name.
        ToastUtil toasts(std::make_unique<FreedesktopToastPresenter>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromUtf8(c.name))));
        toasts.init("Brenlow", "com.tavrik.brenlow");
        toasts.show(u("a < b & \"c\" 'd' 再按一次退出"));
        toasts.show("second");

        // The server lives on this thread, so its slots get their turn while this wait runs the
        // event loop.
        waitForNotifications(server, 2);
        ASSERT_EQ(server.shown.size(), 2u);
        // The id given to init is what travels, not the display name Brenlow; it appears again in
        // the desktop-entry hint.
        EXPECT_EQ(server.shown[0].appName, "com.tavrik.brenlow");
        EXPECT_EQ(server.shown[0].summary, u("提示"));
        EXPECT_EQ(server.shown[0].body, u(c.body));
        EXPECT_EQ(server.shown[0].hints.value("desktop-entry").toString(), "com.tavrik.brenlow");
        EXPECT_EQ(server.shown[1].body, "second");
        // Taken off the bus while server still exists, as it is destroyed at the end of this pass
        // and the next case needs the same path.
        serverBus.unregisterObject("/org/freedesktop/Notifications");
        serverBus.unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus(QString::fromUtf8(c.name));
    }
}

} // namespace

#include "SessionServicesTest.moc"
