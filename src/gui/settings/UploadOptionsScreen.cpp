/*
 * Lays out an app bar above a scrolling column of three SwitchRow widgets, one for each upload
 * preference. The rows read and write the store themselves, so this screen keeps no copy of any
 * setting. It listens for language changes on their behalf and passes them on through
 * retranslate(), because the rows do not listen themselves.
 */
#include "gui/settings/UploadOptionsScreen.h"

#include "core/i18n/Translations.h"
#include "core/pipeline/IpaCheck.h"
#include "core/upload/AcceleratedTransfer.h"
#include "core/workflow/ProcessingState.h"
#include "gui/settings/SwitchRow.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/Theme.h"

#include <QScrollArea>
#include <QVBoxLayout>

UploadOptionsScreen::UploadOptionsScreen(Translations& catalogue, SettingsStore* store, QWidget* parent)
    : QWidget(parent)
    , catalogue_(catalogue)
    , bar_(new ui::AppBar(this)) {
    setObjectName(QStringLiteral("uploadOptionsScreen"));
    bar_->setBackButtonVisible(true);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("uploadOptionsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Named so that the style sheet below can select it by id. The id selectors keep the
    // transparent background to these two widgets and leave the cards inside the rows alone.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("uploadOptionsContent"));
    scroll->setStyleSheet(
        QStringLiteral("#uploadOptionsScroll, #uploadOptionsContent { background: transparent; }"));
    auto* centred = new QHBoxLayout(content);
    centred->setContentsMargins(ui::metric::pagePadding, ui::metric::pagePadding, ui::metric::pagePadding,
                                ui::metric::pagePadding);
    auto* inner = new QWidget(content);
    // Caps the column on wide windows, where the layout shares the rest equally: with 1000 pixels
    // between the margins, 190 stay free on each side.
    inner->setMaximumWidth(620);
    centred->addWidget(inner);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    // The braces fill SwitchRow::Texts by position: preference key, title, tip. All three are
    // QString, so swapping two of them would still compile.
    accelerated_ =
        new SwitchRow(catalogue_, store,
                      {QString::fromLatin1(kAcceleratedTransferPreference),
                       QStringLiteral("accelerated_transfer"), QStringLiteral("accelerated_transfer_tip")},
                      inner);
    accelerated_->setObjectName(QStringLiteral("acceleratedTransferRow"));
    wait_ = new SwitchRow(catalogue_, store,
                          {QString::fromLatin1(kWaitForProcessingPreference),
                           QStringLiteral("wait_for_processing"), QStringLiteral("wait_for_processing_tip")},
                          inner);
    wait_->setObjectName(QStringLiteral("waitForProcessingRow"));
    skipCheck_ = new SwitchRow(catalogue_, store,
                               {QString::fromLatin1(kSkipIpaCheckPreference),
                                QStringLiteral("validation_skip"), QStringLiteral("validation_skip_tip")},
                               inner);
    skipCheck_->setObjectName(QStringLiteral("skipIpaCheckRow"));
    column->addWidget(accelerated_);
    column->addWidget(wait_);
    column->addWidget(skipCheck_);
    // Takes up the spare height, so the rows stay together at the top.
    column->addStretch(1);
    // Called after the layout is in place, as QScrollArea requires for the content to show. It
    // also takes ownership of content, which was created without a parent.
    scroll->setWidget(content);

    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);
    screen->addWidget(bar_);
    screen->addWidget(scroll, 1);

    connect(&catalogue_, &Translations::localeChanged, this, &UploadOptionsScreen::retranslate);
    // Gives the bar its first title; the rows have already set their own texts in their
    // constructors.
    retranslate();
}

// A row added to this screen has to be called here too, or it keeps its old language after a
// switch.
void UploadOptionsScreen::retranslate() {
    bar_->setTitle(catalogue_.translate(QStringLiteral("upload_options")));
    accelerated_->retranslate();
    wait_->retranslate();
    skipCheck_->retranslate();
}
