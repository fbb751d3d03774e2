// The shared widgets on their own, as another screen would use them: DetailCell taps, the overlay
// dialog's closing rules and stacking, the navigation stack's order of back requests, snack bars with
// an action, the masked text field and the progress bar's glide.

#include "gui/ui/CaptionProgressBar.h"
#include "gui/ui/DetailCell.h"
#include "gui/ui/NavigationStack.h"
#include "gui/ui/OutlinedTextField.h"
#include "gui/ui/OverlayDialog.h"
#include "gui/ui/SnackBar.h"
#include "gui/ui/Theme.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A shown window with a navigation stack whose root holds a DetailCell.
class SharedWidgets : public ::testing::Test {
protected:
    // The window has to be active before a test runs, because the key clicks and focus checks in
    // the tests need a focus widget. The cell sits inside the stack's root page, which lets
    // NavigationStack::of(cell) and SnackBar::show(cell, ...) find their way from it to the stack
    // and the window.
    SharedWidgets() {
        window.resize(800, 600);
        auto* column = new QVBoxLayout(&window);
        auto* root = new QWidget;
        auto* rootColumn = new QVBoxLayout(root);
        cell = new ui::DetailCell;
        rootColumn->addWidget(cell);
        rootColumn->addStretch(1);
        stack = new ui::NavigationStack(root);
        column->addWidget(stack);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Objects given to deleteLater() wait for an event loop, and none runs once a test body has
    // returned. Delivering the deferred deletes here, while the window member still exists, frees
    // them before the window goes.
    ~SharedWidgets() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Opens a dialog with a label and a Cancel button over the window and appends its result to
    // `results` when it finishes. The window is the parent and owns the dialog. Both connections
    // are made before open(), so no result can be missed.
    ui::OverlayDialog* openDialog(std::vector<int>* results) {
        auto* dialog = new ui::OverlayDialog(&window);
        dialog->contentLayout()->addWidget(new QLabel(QStringLiteral("content")));
        QObject::connect(dialog->addTextButton(QStringLiteral("Cancel")), &QPushButton::clicked, dialog,
                         &ui::OverlayDialog::reject);
        // The lambda holds the bare pointer, so the caller's vector has to outlive the dialog's
        // finish.
        QObject::connect(dialog, &ui::OverlayDialog::finished,
                         [results](int result) { results->push_back(result); });
        dialog->open();
        return dialog;
    }

    // The window is a value and deletes its child widgets with it; `cell` and `stack` are plain
    // pointers into that tree and must not be deleted by a test.
    QWidget window;
    ui::DetailCell* cell;
    ui::NavigationStack* stack;
};

} // namespace

TEST_F(SharedWidgets, ADetailCellRunsItsTapHandlerWithItsValue) {
    cell->setTitle(QStringLiteral("Version"));
    cell->setDetail(QStringLiteral("1.0.0"));
    QTest::mouseClick(cell, Qt::LeftButton); // no handler: nothing to run, nothing emitted

    std::vector<std::pair<QVariant, QWidget*>> taps;
    cell->setValue(42);
    cell->setTapHandler([&](const QVariant& value, QWidget* context) { taps.emplace_back(value, context); });
    QTest::mouseClick(cell, Qt::LeftButton);
    // With the handler set, a left and a right click follow, yet one tap is expected: the right
    // button does not count.
    QTest::mouseClick(cell, Qt::RightButton);
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps.front().first.toInt(), 42);
    EXPECT_EQ(taps.front().second, cell);

    // A child takes the place of the detail text and the trailing icon.
    auto* field = new ui::OutlinedTextField;
    // isVisible() is false for everything in a hidden window, so the check on the detail label
    // below means something only because the fixture has shown its window.
    cell->setChild(field);
    EXPECT_EQ(cell->child(), field);
    EXPECT_FALSE(cell->findChild<QLabel*>(QStringLiteral("detailCellDetail"))->isVisible());
}

TEST_F(SharedWidgets, AnOverlayDialogClosesOnAClickOutsideItsCardOrEscapeButNotInside) {
    std::vector<int> results;
    ui::OverlayDialog* dialog = openDialog(&results);
    EXPECT_EQ(dialog->geometry(), window.rect()); // the barrier covers the whole window
    const QPoint inside = dialog->card()->geometry().center();
    QTest::mouseClick(dialog, Qt::LeftButton, {}, inside);
    // Pressed on the card and released outside it: not a click outside.
    QTest::mousePress(dialog, Qt::LeftButton, {}, inside);
    // The point (2, 2) lies in the window's corner, on the barrier and away from the card. The
    // press decides as well as the release: a drag that starts on the card, as when selecting
    // text, must not close the dialog.
    QTest::mouseRelease(dialog, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(results.empty());
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
    // Comparing the whole vector also shows that the dialog finished once, not twice.
    EXPECT_EQ(results, std::vector<int>{ui::OverlayDialog::Rejected});

    // The second dialog reports into the same vector, so a size of 2 means that Escape added
    // exactly one result.
    dialog = openDialog(&results);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(ui::OverlayDialog::topmost(&window), nullptr);
}

TEST_F(SharedWidgets, BackRequestsCloseTheNewestDialogThenPopScreensThenReachTheRoot) {
    int atRoot = 0;
    QObject::connect(stack, &ui::NavigationStack::rootBackRequested, [&] { ++atRoot; });
    auto* pushed = new QLabel(QStringLiteral("pushed"));
    // Three things now lie above the root: the pushed screen and two dialogs. The four back
    // requests below take the upper dialog, the lower dialog and the pushed screen, and the last
    // one finds nothing left to close.
    stack->push(pushed);
    std::vector<int> results;
    ui::OverlayDialog* lower = openDialog(&results);
    ui::OverlayDialog* upper = openDialog(&results);
    EXPECT_EQ(ui::OverlayDialog::topmost(&window), upper);

    stack->requestBack();
    EXPECT_EQ(ui::OverlayDialog::topmost(&window), lower);
    stack->requestBack();
    EXPECT_EQ(ui::OverlayDialog::topmost(&window), nullptr);
    EXPECT_EQ(stack->top(), pushed);
    stack->requestBack();
    // The depth counts the root, so popping the pushed screen leaves 1. That request was used up
    // by the pop, which is why `atRoot` is still 0.
    EXPECT_EQ(stack->depth(), 1);
    EXPECT_EQ(atRoot, 0);
    stack->requestBack();
    EXPECT_EQ(stack->depth(), 1);
    EXPECT_EQ(atRoot, 1);
    // The stack is found from a widget deep inside one of its screens, not just from the screen
    // itself.
    EXPECT_EQ(ui::NavigationStack::of(cell), stack);
}

TEST_F(SharedWidgets, TabStaysInsideTheOpenDialog) {
    auto* outsideField = new ui::OutlinedTextField;
    // A field outside the dialog gives Tab somewhere to escape to; without it the test could pass
    // with no focus rule at all.
    cell->setChild(outsideField);
    std::vector<int> results;
    ui::OverlayDialog* dialog = openDialog(&results);
    auto* inside = new ui::OutlinedTextField(dialog->card());
    dialog->contentLayout()->addWidget(inside);
    inside->show();
    inside->setFocus();
    // Four presses are more than the two controls put in this dialog, the field and Cancel, so the
    // focus has to wrap round. The focus widget is asked for again on each turn because each Tab
    // may move it.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    }
    EXPECT_FALSE(outsideField->hasFocus());
}

TEST_F(SharedWidgets, ASnackBarShowsForItsTimeAndItsActionRunsOnce) {
    ui::SnackBar* first = ui::SnackBar::show(cell, QStringLiteral("first"), ui::SnackBar::kDefaultMs);
    // The bar is asked for with the cell but belongs to the cell's window, so it lies over the
    // whole window and is found through current(&window).
    EXPECT_EQ(first->parentWidget(), &window);
    EXPECT_EQ(first->durationMs(), 4000);
    EXPECT_EQ(first->actionButton(), nullptr);

    int runs = 0;
    ui::SnackBar* second = ui::SnackBar::show(cell, QStringLiteral("second"), ui::SnackBar::kFormProblemMs,
                                              ui::SnackBar::Action{QStringLiteral("Undo"), [&] { ++runs; }});
    EXPECT_EQ(ui::SnackBar::current(&window), second); // the new message replaced the old one
    EXPECT_EQ(second->durationMs(), 3000);
    ASSERT_NE(second->actionButton(), nullptr);
    EXPECT_EQ(second->actionButton()->text(), QStringLiteral("Undo"));
    // One click both runs the action and takes the bar away, so there is no button left to run it
    // a second time.
    QTest::mouseClick(second->actionButton(), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ui::SnackBar::current(&window), nullptr);
}

TEST_F(SharedWidgets, AMaskedFieldShowsBulletsAndItsLabelFloatsOverText) {
    auto* field = new ui::OutlinedTextField;
    cell->setChild(field);
    field->setLabel(QStringLiteral("Password"));
    field->setHint(QStringLiteral("xxxx-xxxx"));
    field->setMasked(true);
    EXPECT_FALSE(field->labelFloats());
    EXPECT_TRUE(field->placeholderText().isEmpty()); // the label fills the empty field
    // Four keys, the space among them, give four bullets: text() keeps what was typed and
    // displayText() alone is masked.
    QTest::keyClicks(field, QStringLiteral("ab c"));
    EXPECT_EQ(field->text(), QStringLiteral("ab c"));
    EXPECT_EQ(field->displayText(), QStringLiteral("••••"));
    EXPECT_TRUE(field->labelFloats());
}

TEST_F(SharedWidgets, TheProgressBarGlidesFromTheShownValue) {
    ui::CaptionProgressBar bar;
    bar.reset(0.2);
    bar.animateTo(0.6);
    // Starting the glide does not move the value yet; it leaves from the 0.2 that reset() set at
    // once.
    EXPECT_EQ(bar.value(), 0.2);
    EXPECT_EQ(bar.animation()->duration(), ui::CaptionProgressBar::kAnimationMs);
    // Setting the animation's time to its end finishes the glide without waiting, so the test does
    // not depend on a timer.
    bar.animation()->setCurrentTime(ui::CaptionProgressBar::kAnimationMs);
    EXPECT_DOUBLE_EQ(bar.value(), 0.6);
    bar.animateTo(1.7); // clamped
    EXPECT_EQ(bar.target(), 1.0);
}

TEST_F(SharedWidgets, TextFromOutsideIsShownAsWrittenNeverAsMarkup) {
    // A server's answer quoted in a message, or a title made of one.
    const QString markup = QStringLiteral("HTTP 500: <h1>Oops</h1><img src=\"http://x/y.png\">");
    ui::SnackBar* bar = ui::SnackBar::show(cell, markup, ui::SnackBar::kDefaultMs);
    ui::OverlayDialog* dialog = new ui::OverlayDialog(&window);
    dialog->setTitle(markup);
    cell->setTitle(markup);
    // The element type is spelled out because the three pointers have different types and a bare
    // braced list would not deduce a common one.
    for (QWidget* shown : std::initializer_list<QWidget*>{bar, dialog, cell}) {
        // Without `found`, a widget that held no label with this text would pass, as the inner
        // loop would check nothing.
        bool found = false;
        for (QLabel* label : shown->findChildren<QLabel*>()) {
            if (label->text() == markup) {
                found = true;
                // A QLabel left at its default format guesses from the text and would render these
                // tags. Its text() returns the source either way, so the format has to be checked
                // as well.
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
            }
        }
        EXPECT_TRUE(found);
    }
}
