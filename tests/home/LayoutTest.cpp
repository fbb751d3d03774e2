// What the home screen looks like where it is tight or easily missed: both sign-in forms in the
// smallest window, the mark of the current language in the language menu, and the one place where the
// screen's messages stand.

#include "gui/home/ActionArea.h"
#include "gui/home/ApiKeyForm.h"
#include "gui/home/HomeScreen.h"
#include "gui/home/IpaSourceDialog.h"
#include "gui/home/LanguageMenu.h"
#include "gui/home/StepLogPanel.h"
#include "gui/settings/SettingsFeature.h"
#include "gui/settings/UpdatePrompt.h"
#include "gui/ui/DetailCell.h"
#include "gui/ui/ElidedButton.h"
#include "gui/ui/OutlinedTextField.h"
#include "gui/ui/SnackBar.h"
#include "gui/ui/Theme.h"
#include "support/gui/GuiTestSupport.h"

#include <QCheckBox>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

class HomeLayoutTest : public ::testing::Test {
protected:
    HomeScreen& home() { return app.home(); }

    void resizeWindow(QSize size) {
        app.window().resize(size);
        EXPECT_TRUE(waitUntil([&] { return app.window().size() == size; }));
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            app.window().layout()->activate();
        }
    }
    QRect inWindow(const QWidget& widget) {
        return QRect(widget.mapTo(&app.window(), QPoint(0, 0)), widget.size());
    }

    GuiApp app;
};

// Pixels close to the accent colour in a part of an image.
int accentPixels(const QImage& image, const QRect& area) {
    int count = 0;
    const QColor accent = ui::colour::primary;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - accent.red()) < 24 && std::abs(c.green() - accent.green()) < 24 &&
                std::abs(c.blue() - accent.blue()) < 24) {
                ++count;
            }
        }
    }
    return count;
}

} // namespace

TEST_F(HomeLayoutTest, EveryRowOfBothSignInFormsFitsTheSmallestWindowInBothLanguages) {
    resizeWindow(app.window().minimumSize());
    ASSERT_EQ(app.window().size(), QSize(640, 600));
    ApiKeyForm& key = *home().apiKeyForm();
    // Values as long as real ones.
    home().appleIdField()->setText(QStringLiteral("ios.release.manager@example-company.com"));
    home().passwordField()->setText(QStringLiteral("abcd-efgh-ijkl-mnop"));
    key.issuerField()->setText(QStringLiteral("57246542-96fe-1a63-e053-0824d011072a"));
    key.keyIdField()->setText(QStringLiteral("2X9R4HXF34"));

    for (const QString& language : {QStringLiteral("zh"), QStringLiteral("en")}) {
        app.catalogue().switchLanguage(language);
        for (QRadioButton* method : {home().appleIdOption(), home().apiKeyOption()}) {
            SCOPED_TRACE(language.toStdString() + " " + method->objectName().toStdString());
            method->setChecked(true);
            settle();
            const bool apiKey = method == home().apiKeyOption();
            QList<QWidget*> rows{home().signInCell()};
            if (apiKey) {
                rows << key.issuerCell() << key.keyIdCell() << key.keyFileCell();
            } else {
                rows << home().appleIdCell() << home().passwordCell();
            }
            rows << home().ipaButton();

            // Each row whole, at its full height, in the window and clear of the next one and of the log.
            const QRect form = inWindow(*home().formView());
            for (int i = 0; i < rows.size(); ++i) {
                const QRect row = inWindow(*rows[i]);
                SCOPED_TRACE(rows[i]->objectName().toStdString() + " " + std::to_string(i));
                EXPECT_TRUE(rows[i]->isVisible());
                EXPECT_TRUE(form.contains(row)) << row.y() << ".." << row.bottom();
                EXPECT_GE(row.height(), rows[i]->minimumSizeHint().height());
                const QRect next = i + 1 < rows.size() ? inWindow(*rows[i + 1]) : inWindow(*home().stepLog());
                EXPECT_LT(row.bottom(), next.top());
            }
            EXPECT_LT(inWindow(*home().stepLog()).bottom(), inWindow(*home().actionArea()).top());

            // Every field shows its whole value from its first character and its whole label, floating
            // over the value or resting in the empty field.
            QList<ui::OutlinedTextField*> fields;
            if (apiKey) {
                fields << key.issuerField() << key.keyIdField();
            } else {
                fields << home().appleIdField() << home().passwordField();
            }
            for (ui::OutlinedTextField* field : fields) {
                SCOPED_TRACE(field->objectName().toStdString());
                const QMargins margins = field->textMargins();
                EXPECT_LE(field->fontMetrics().horizontalAdvance(field->displayText()),
                          field->width() - margins.left() - margins.right() - 4);
                EXPECT_EQ(field->shownLabel(), field->label());
                const QString value = field->text();
                field->clear();
                EXPECT_EQ(field->shownLabel(), field->label());
                field->setText(value);
            }
            // The choices and the key's box show their whole texts.
            QList<QAbstractButton*> choices{home().appleIdOption(), home().apiKeyOption()};
            if (apiKey) {
                choices << key.individualBox();
            }
            for (QAbstractButton* choice : choices) {
                EXPECT_GE(choice->width(), choice->sizeHint().width()) << choice->text().toStdString();
                EXPECT_TRUE(inWindow(*choice).intersected(form) == inWindow(*choice));
            }
        }
    }
}

TEST_F(HomeLayoutTest, TheLanguageMenuMarksTheCurrentLanguageVisibly) {
    QMenu* menu = home().languageMenu()->entries();
    for (const QString& language : {QStringLiteral("zh"), QStringLiteral("en"), QStringLiteral("zh")}) {
        SCOPED_TRACE(language.toStdString());
        app.catalogue().switchLanguage(language);
        menu->adjustSize();
        const QImage picture = menu->grab().toImage();
        for (QAction* entry : menu->actions()) {
            const QRect row = menu->actionGeometry(entry);
            const int marked = accentPixels(picture, row);
            if (entry->data().toString() == language) {
                EXPECT_GT(marked, 12) << entry->text().toStdString();
            } else {
                EXPECT_EQ(marked, 0) << entry->text().toStdString();
            }
        }
    }
}

TEST_F(HomeLayoutTest, EveryMessageOfTheScreenStandsInOnePlaceAboveTheStartButton) {
    UpdatePrompt& updates = app.root().findChild<SettingsFeature*>()->updates();
    for (const QSize size : {QSize(640, 600), QSize(980, 760)}) {
        SCOPED_TRACE(size.width());
        resizeWindow(size);
        QList<QRect> places;
        const auto shown = [&](const QString& what) {
            settle();
            ui::SnackBar* bar = ui::SnackBar::current(&app.window());
            EXPECT_NE(bar, nullptr) << what.toStdString();
            if (bar != nullptr) {
                places << bar->geometry();
                bar->dismiss();
            }
        };
        // A problem of the form, from the start button.
        QTest::mouseClick(home().actionArea()->button(), Qt::LeftButton);
        shown(QStringLiteral("form"));
        // The update check's message.
        Q_EMIT updates.checker().message(app.tr("current_is_latest"));
        shown(QStringLiteral("update"));
        // The source dialog's message about an empty address.
        IpaSourceDialog* source = home().openIpaSource();
        QTest::mouseClick(source->downloadButton(), Qt::LeftButton);
        shown(QStringLiteral("source dialog"));
        source->reject();

        ASSERT_EQ(places.size(), 3);
        const QRect start = inWindow(*home().actionArea());
        for (const QRect& place : places) {
            // A longer message is taller, and grows upwards.
            EXPECT_EQ(place.bottom(), places.first().bottom());
            EXPECT_EQ(place.center().x(), places.first().center().x());
            EXPECT_LT(place.bottom(), start.top());
            EXPECT_TRUE(app.window().rect().contains(place));
        }
    }
}
