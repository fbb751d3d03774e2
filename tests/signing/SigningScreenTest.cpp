// The certificates-and-profiles screen against the sandbox over a real socket: opened from the home
// screen with an API key, the team's lists with their expiry marks, a certificate made and its .p12
// written where the save dialog said, a device whose UDID is refused before anything is sent, both
// languages switched live, and the smallest window.
#include "gui/signing/SigningScreen.h"
#include "gui/home/HomeScreen.h"
#include "gui/signing/SigningScreenModel.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/NavigationStack.h"
#include "gui/ui/OutlinedTextField.h"
#include "support/TestSupport.h"
#include "support/gui/GuiTestSupport.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

constexpr char kTeam[] = "TEAM123456";
constexpr char kKnownUdid[] = "00008030-001A2D3C0E11802E";

GuiApp::Options realTime() {
    GuiApp::Options options;
    options.systemClock = true; // the sandbox judges the key's tokens and the expiry by the real time
    options.start = false;
    return options;
}

class SigningScreenTest : public ::testing::Test {
protected:
    SigningScreenTest()
        : app(realTime()) {
        app.sandbox.server.setSigningTeam(kTeam, "Example Ltd");
        app.sandbox.server.presetCertificate("DISTRIBUTION", 300);
        app.sandbox.server.presetCertificate("DEVELOPMENT", 12);
        app.sandbox.server.presetBundleId("com.example.demo", "Demo");
        app.sandbox.server.presetDevice(kKnownUdid, "Ana's iPhone");
        const QString keyPath =
            app.sandbox.writeApiKey(app.dir_.filePath(QStringLiteral("keys")), QStringLiteral("TEAMKEY001"));
        app.presetPreference(QStringLiteral("sign_in_method"), QStringLiteral("api_key"));
        app.presetPreference(QStringLiteral("api_key_id"), QStringLiteral("TEAMKEY001"));
        app.presetPreference(QStringLiteral("api_issuer_id"),
                             QString::fromLatin1(SandboxHarness::kApiIssuerId));
        app.presetPreference(QStringLiteral("api_key_path"), keyPath);
        app.start();
        app.waitUntilLoaded();
    }

    // Opens the screen from the home screen's button and waits for the team's lists.
    SigningScreen& open() {
        QToolButton* button = app.home().signingButton();
        EXPECT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        auto* screen = qobject_cast<SigningScreen*>(app.root().navigation()->top());
        EXPECT_NE(screen, nullptr);
        EXPECT_TRUE(waitUntil([&] { return model().loaded() && !model().busy(); }, 30000))
            << screen->messageLabel()->text().toStdString();
        return *screen;
    }
    SigningScreenModel& model() { return *app.root().signingModel(); }

    static QStringList texts(const QListWidget* list) {
        QStringList lines;
        for (int i = 0; i < list->count(); ++i) {
            lines << list->item(i)->text();
        }
        return lines;
    }

    GuiApp app;
};

} // namespace

TEST_F(SigningScreenTest, OpensOnlyWithAKeyAndListsTheTeamsAssetsWithTheSoonToExpireMarked) {
    app.home().appleIdOption()->setChecked(true);
    EXPECT_FALSE(app.home().signingButton()->isVisible());
    app.home().apiKeyOption()->setChecked(true);

    SigningScreen& screen = open();
    const QList<SigningScreenModel::Line> certificates = model().certificateLines();
    ASSERT_EQ(certificates.size(), 2);
    ASSERT_EQ(screen.certificateList()->count(), 2);
    for (int i = 0; i < certificates.size(); ++i) {
        const bool development = certificates[i].detail.startsWith(QStringLiteral("DEVELOPMENT"));
        SCOPED_TRACE(certificates[i].detail.toStdString());
        EXPECT_EQ(certificates[i].expiresSoon, development);
        EXPECT_FALSE(certificates[i].expired);
        EXPECT_EQ(certificates[i].detail.contains(
                      app.tr("signing_expires_soon_on").section(QStringLiteral("%1"), 0, 0)),
                  development);
        EXPECT_TRUE(screen.certificateList()->item(i)->text().startsWith(certificates[i].title));
        // Only the soon-to-expire one is drawn in the warning colour.
        EXPECT_EQ(screen.certificateList()->item(i)->foreground().style() != Qt::NoBrush, development);
    }
    EXPECT_TRUE(texts(screen.deviceList()).join(QLatin1Char('\n')).contains(QString::fromLatin1(kKnownUdid)));
    EXPECT_EQ(app.sandbox.violations(), QString());
}

TEST_F(SigningScreenTest, MakesACertificateAndWritesItsP12WhereTheSaveDialogSaid) {
    SigningScreen& screen = open();
    const QString p12 = app.dir_.filePath(QStringLiteral("dist.p12"));
    const QByteArray password = "correct horse 7";
    screen.certificateKind()->setCurrentIndex(0);
    screen.passwordField()->setText(QString::fromLatin1(password));
    EXPECT_FALSE(screen.createCertificateButton()->isEnabled()) << "the password is typed twice";
    screen.passwordRepeatField()->setText(QString::fromLatin1(password));
    ASSERT_TRUE(screen.createCertificateButton()->isEnabled());

    // Cancelling the save dialog makes nothing.
    app.files.saveAnswers = {std::nullopt, p12};
    QTest::mouseClick(screen.createCertificateButton(), Qt::LeftButton);
    EXPECT_EQ(app.sandbox.server.signingCertificateIds().size(), 2u);
    EXPECT_EQ(screen.passwordField()->text(), QString::fromLatin1(password));

    QTest::mouseClick(screen.createCertificateButton(), Qt::LeftButton);
    EXPECT_EQ(app.files.lastExtension, QStringLiteral("p12"));
    EXPECT_TRUE(screen.passwordField()->text().isEmpty()) << "the password leaves the form";
    ASSERT_TRUE(waitUntil([&] { return !model().busy(); }, 60000));
    ASSERT_FALSE(model().messageIsError()) << model().message().toStdString();
    EXPECT_TRUE(screen.messageLabel()->text().contains(p12));
    EXPECT_EQ(app.sandbox.server.signingCertificateIds().size(), 3u);
    EXPECT_EQ(screen.certificateList()->count(), 3);
    ASSERT_TRUE(QFile::exists(p12));
    EXPECT_EQ(QFile::permissions(p12) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // The .p12 opens with its password in the legacy form build services read.
    QProcess openssl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("P12_PASSWORD"), QString::fromLatin1(password));
    openssl.setProcessEnvironment(environment);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("pkcs12"), QStringLiteral("-legacy"), QStringLiteral("-in"), p12,
                   QStringLiteral("-nodes"), QStringLiteral("-passin"), QStringLiteral("env:P12_PASSWORD")});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    const QByteArray out = openssl.readAllStandardOutput();
    EXPECT_TRUE(out.contains("PRIVATE KEY"));
    EXPECT_TRUE(out.contains(QByteArray("OU=") + kTeam) || out.contains(QByteArray("OU = ") + kTeam));
}

TEST_F(SigningScreenTest, RefusesABadUdidAsItIsTypedAndRegistersAGoodOne) {
    SigningScreen& screen = open();
    const int devices = screen.deviceList()->count();
    screen.deviceNameField()->setText(QStringLiteral("Test iPad"));
    const struct {
        const char* udid;
        bool accepted;
    } cases[] = {
        {"00008030-001A2D3C0E11802", false},                 // one digit short
        {"0123456789abcdef0123456789abcdef0123456g", false}, // not hexadecimal
        {"0123456789abcdef0123456789abcdef012345", false},   // 38 digits
        {"00008030001A2D3C0E11802E", false},                 // the newer form without its hyphen
        {"0123456789abcdef0123456789abcdef01234567", true},
        {"00008101-000A1B2C3D4E5F60", true},
    };
    const QString hint = app.tr("signing_udid_hint");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.udid);
        screen.udidField()->setText(QString::fromLatin1(c.udid));
        EXPECT_EQ(screen.registerDeviceButton()->isEnabled(), c.accepted);
        EXPECT_EQ(screen.udidHint()->text(), c.accepted ? hint : app.tr("signing_udid_invalid"));
    }

    // The model refuses it too, before a request (the list read after the good one below holds one
    // device more, not two).
    bool made = true;
    bool done = false;
    QCoro::connect(model().registerDevice(QStringLiteral("not-a-udid"), QStringLiteral("X")), &screen,
                   [&](bool result) {
                       made = result;
                       done = true;
                   });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(made);
    EXPECT_EQ(screen.messageLabel()->text(), app.tr("signing_udid_invalid"));

    screen.udidField()->setText(QStringLiteral("00008101-000A1B2C3D4E5F60"));
    QTest::mouseClick(screen.registerDeviceButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model().busy(); }, 30000));
    ASSERT_FALSE(model().messageIsError()) << model().message().toStdString();
    EXPECT_EQ(screen.deviceList()->count(), devices + 1);
    EXPECT_TRUE(texts(screen.deviceList()).join(QLatin1Char('\n')).contains(QStringLiteral("Test iPad")));
    EXPECT_TRUE(screen.udidField()->text().isEmpty());
    EXPECT_EQ(app.sandbox.violations(), QString());
}

TEST_F(SigningScreenTest, SwitchesLanguageLiveAndFitsTheSmallestWindow) {
    SigningScreen& screen = open();
    app.window().resize(app.window().minimumSize());
    ASSERT_TRUE(waitUntil([&] { return app.window().size() == QSize(640, 600); }));
    const struct {
        const char* language;
        const char* title;
        const char* devicesTab;
    } cases[] = {{"zh", "证书与描述文件", "设备"}, {"en", "Certificates and profiles", "Devices"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        app.catalogue().switchLanguage(QString::fromLatin1(c.language));
        QCoreApplication::processEvents();
        EXPECT_EQ(app.home().signingButton()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(screen.tabs()->tabText(2), QString::fromUtf8(c.devicesTab));
        EXPECT_EQ(screen.createCertificateButton()->text(), app.tr("signing_create_certificate"));
        EXPECT_TRUE(screen.certificateList()->item(1)->text().contains(
            app.tr("signing_expires_soon_on").section(QStringLiteral("%1"), 0, 0)));
        for (int tab = 0; tab < screen.tabs()->count(); ++tab) {
            screen.tabs()->setCurrentIndex(tab);
            for (int i = 0; i < 3; ++i) {
                QCoreApplication::processEvents();
                app.window().layout()->activate();
            }
            const QRect window = app.window().rect();
            QList<QWidget*> shown{screen.appBar(), screen.tabs(), screen.messageLabel()};
            if (tab == 0) {
                shown << screen.certificateList() << screen.certificateKind() << screen.passwordField()
                      << screen.passwordRepeatField() << screen.createCertificateButton();
            } else if (tab == 2) {
                shown << screen.deviceList() << screen.udidField() << screen.deviceNameField()
                      << screen.udidHint() << screen.registerDeviceButton();
            }
            for (QWidget* widget : shown) {
                SCOPED_TRACE(std::to_string(tab) + " " + widget->metaObject()->className());
                const QRect area(widget->mapTo(&app.window(), QPoint(0, 0)), widget->size());
                EXPECT_TRUE(widget->isVisible());
                EXPECT_TRUE(window.contains(area));
                EXPECT_GE(widget->width(), widget->minimumSizeHint().width());
                EXPECT_GE(widget->height(), widget->minimumSizeHint().height());
            }
            // Buttons show their whole caption.
            for (QPushButton* button : {screen.createCertificateButton(), screen.registerDeviceButton()}) {
                if (button->isVisible()) {
                    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
                }
            }
        }
    }
}
