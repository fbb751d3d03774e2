// The wait for Apple's processing after an upload, as the home screen shows it, in the whole program
// against a sandbox whose build stays in PROCESSING: the status area with the time waited, the quiet
// lines of a long wait, the button that stops it, and the question before another IPA or another
// upload ends it, whose line the new log keeps.

#include "gui/home/ActionArea.h"
#include "gui/home/HomeScreen.h"
#include "gui/home/IpaSourceDialog.h"
#include "gui/ui/CaptionProgressBar.h"
#include "gui/ui/ElidedButton.h"
#include "gui/ui/OutlinedTextField.h"
#include "gui/ui/QuestionDialog.h"
#include "support/gui/GuiTestSupport.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

GuiApp::Options slowProcessing() {
    GuiApp::Options options;
    options.sandbox.processingReads = 1000; // the build stays in PROCESSING for the whole test
    options.start = false;
    return options;
}

class ProcessingWaitTest : public ::testing::Test {
protected:
    ProcessingWaitTest()
        : app(slowProcessing()) {
        app.presetPreference(QStringLiteral("wait_for_processing"), QStringLiteral("true"));
        app.start();
        app.waitUntilLoaded();
        QObject::connect(&controller(), &UploadController::processingChanged, &home(), [this] { ++reads; });
    }

    HomeScreen& home() { return app.home(); }
    UploadController& controller() { return app.controller(); }
    ActionArea& area() { return *home().actionArea(); }

    // Uploads an IPA with the given build number from the start button and waits until the wait for
    // its processing has read the first state.
    void uploadAndWait(int build) {
        const QString ipa = makeIpa(app.dir_.filePath(QStringLiteral("Wait%1.ipa").arg(build)), build, 1000);
        ASSERT_TRUE(controller().selectLocalIpa(ipa));
        home().appleIdField()->setText(QString::fromLatin1(SandboxHarness::kAppleId));
        home().passwordField()->setText(QString::fromLatin1(SandboxHarness::kPassword));
        const int readsBefore = reads;
        QTest::mouseClick(area().button(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return reads > readsBefore; }, 30000))
            << app.steps().join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(controller().waiting());
        app.clock.advance(3000); // the success button's time is over
    }

    // Lets the clock run on by whole polls of the wait, each one read before the next.
    void poll(int times) {
        for (int i = 0; i < times; ++i) {
            const int readsBefore = reads;
            app.clock.advance(int(std::chrono::milliseconds(HomeScreen::kProcessingPollInterval).count()));
            ASSERT_TRUE(waitUntil([&] { return reads > readsBefore; }));
        }
    }

    ui::QuestionDialog* question() {
        return qobject_cast<ui::QuestionDialog*>(ui::OverlayDialog::topmost(&app.window()));
    }

    GuiApp app;
    int reads = 0;
};

} // namespace

TEST_F(ProcessingWaitTest, TheStatusAreaShowsTheWaitWithItsTimeAndTheLogSaysNowAndThenThatItGoesOn) {
    uploadAndWait(61);
    const QString processing = app.tr("processing_state") + QLatin1Char(' ') +
                               app.tr("build_state_PROCESSING") + QStringLiteral(" (PROCESSING)");
    EXPECT_EQ(app.steps().last(), processing);

    // Not idle: an indeterminate bar with the time waited, the button that stops the wait.
    EXPECT_EQ(area().shown(), area().waitPanel());
    EXPECT_TRUE(area().waitBar()->indeterminate());
    EXPECT_EQ(area().waitBar()->caption(), u("处理中… 已等待 3 秒"));
    EXPECT_EQ(area().stopWaitingButton()->text(), u("停止等待"));
    EXPECT_TRUE(area().stopWaitingButton()->isVisible());

    // Ten minutes in the same state: one quiet line every five, and the caption keeps up.
    poll(20);
    const QStringList steps = app.steps();
    EXPECT_EQ(steps.count(processing), 1);
    EXPECT_EQ(steps.filter(QStringLiteral("仍在处理")),
              (QStringList{u("仍在处理，已等待 5 分钟"), u("仍在处理，已等待 10 分钟")}));
    EXPECT_EQ(area().waitBar()->caption(), u("处理中… 已等待 10 分 3 秒"));

    app.catalogue().switchLanguage(QStringLiteral("en"));
    EXPECT_EQ(area().waitBar()->caption(), QStringLiteral("Processing… 10 min 3 s so far"));
    EXPECT_EQ(area().stopWaitingButton()->text(), QStringLiteral("Stop waiting"));
    poll(10);
    EXPECT_EQ(app.steps().last(), QStringLiteral("Still processing, 15 min so far"));

    // The button stops it: a line says so, the start button is back and no notification comes.
    app.toasts.clear();
    QTest::mouseClick(area().stopWaitingButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !controller().waiting(); }));
    EXPECT_EQ(app.steps().last(), app.tr("processing_wait_stopped"));
    EXPECT_EQ(area().shown(), area().button());
    EXPECT_FALSE(area().waitBar()->indeterminate());
    EXPECT_TRUE(app.toasts.empty());
}

TEST_F(ProcessingWaitTest, AnotherIpaAsksFirstAndTheNewLogKeepsTheLineThatEndedTheWait) {
    uploadAndWait(62);

    // Kept waiting: nothing else happens.
    QTest::mouseClick(home().ipaButton(), Qt::LeftButton);
    ASSERT_NE(question(), nullptr);
    EXPECT_EQ(question()->title(), u("Apple 仍在处理上一个构建"));
    EXPECT_EQ(question()->rejectButton()->text(), u("继续等待"));
    EXPECT_EQ(question()->acceptButton()->text(), u("停止等待"));
    QTest::mouseClick(question()->rejectButton(), Qt::LeftButton);
    EXPECT_EQ(ui::OverlayDialog::topmost(&app.window()), nullptr);
    EXPECT_TRUE(controller().waiting());

    // Stopped: the source dialog opens, and the new IPA's log begins with the wait's last line.
    QTest::mouseClick(home().ipaButton(), Qt::LeftButton);
    ASSERT_NE(question(), nullptr);
    QTest::mouseClick(question()->acceptButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !controller().waiting(); }));
    auto* source = qobject_cast<IpaSourceDialog*>(ui::OverlayDialog::topmost(&app.window()));
    ASSERT_NE(source, nullptr);
    const QString next = makeIpa(app.dir_.filePath(QStringLiteral("Next.ipa")), 63);
    app.files.answers = {next};
    QTest::mouseClick(source->localButton(), Qt::LeftButton);
    ASSERT_EQ(controller().selectedIpaPath(), next);
    const QStringList steps = app.steps();
    ASSERT_GE(steps.size(), 2);
    EXPECT_EQ(steps[0], app.tr("processing_wait_stopped"));
    EXPECT_EQ(steps[1], app.tr("selected_local_ipa") + QLatin1Char(' ') + next);
    EXPECT_EQ(area().shown(), area().button());
}

TEST_F(ProcessingWaitTest, AnotherUploadAsksFirstAndItsLogKeepsTheLineThatEndedTheWait) {
    uploadAndWait(64);
    ASSERT_TRUE(area().waitStartButton()->isVisible());
    QTest::mouseClick(area().waitStartButton(), Qt::LeftButton);
    ASSERT_NE(question(), nullptr);
    QTest::mouseClick(question()->rejectButton(), Qt::LeftButton);
    EXPECT_TRUE(controller().waiting());
    EXPECT_EQ(controller().status().state, UploadState::normal);

    // Started again (the same build, which App Store Connect then refuses): the wait ends first.
    QTest::mouseClick(area().waitStartButton(), Qt::LeftButton);
    ASSERT_NE(question(), nullptr);
    QTest::mouseClick(question()->acceptButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] {
            return !controller().waiting() && !controller().uploading() &&
                   controller().status().state != UploadState::handling;
        },
        30000));
    const QStringList steps = app.steps();
    ASSERT_GE(steps.size(), 2);
    EXPECT_EQ(steps[0], app.tr("processing_wait_stopped")) << steps.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(steps[1], app.tr("verifying_account"));
}
