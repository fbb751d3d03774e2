/*
 * Draws an UpdateDialogState as a dialog with two panels, the offer and the running download, both
 * built once in the constructor. render() copies the state into the widgets and decides which
 * panel and buttons are visible; it runs once at the end of construction and again on each changed
 * signal and language change. Update Now and Cancel act on the state and not on the widgets, so
 * what they alter on screen comes back through render(). Later rejects the dialog directly, while
 * closeRequested from the state accepts it.
 */
#include "gui/settings/UpdateDialog.h"

#include "core/i18n/Translations.h"
#include "core/update/UpdateDialogState.h"
#include "gui/app/DetachedTask.h"
#include "gui/ui/ButtonText.h"
#include "gui/ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBarSteps = 1000;
constexpr int kNotesMaxHeight = 260;

// Makes a wrapping, top-left aligned label owned by the given parent. The colour goes into a copy
// of the label's palette, which has to be set back to take effect.
QLabel* makeLabel(QWidget* parent, int pixelSize, QFont::Weight weight, const QColor& colour) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // versions and notes come from the update host
    label->setFont(ui::interfaceFont(pixelSize, weight));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

UpdateDialog::UpdateDialog(QWidget* anywhere, UpdateChecker& checker, UpdateOffer offer,
                           const Translations& catalogue)
    : ui::OverlayDialog(anywhere)
    , catalogue_(catalogue)
    , state_(new UpdateDialogState(checker, std::move(offer), this)) {
    setObjectName(QStringLiteral("updateDialog"));

    offered_ = new QWidget(card());
    auto* offeredColumn = new QVBoxLayout(offered_);
    offeredColumn->setContentsMargins(0, 0, 0, 0);
    offeredColumn->setSpacing(8);
    version_ = makeLabel(offered_, 17, QFont::Bold, ui::colour::text);
    version_->setObjectName(QStringLiteral("updateVersion"));
    // The offer was moved into state_ by the initialiser list, so its texts are read back from
    // there and not from the parameter.
    version_->setText(state_->versionLine());
    description_ = makeLabel(offered_, 14, QFont::Normal, ui::colour::textSecondary);
    description_->setObjectName(QStringLiteral("updateDescription"));
    description_->setTextFormat(Qt::PlainText);
    description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    description_->setText(state_->offer().description);
    // Long release notes scroll inside the card instead of pushing the buttons off the window.
    notes_ = new QScrollArea(offered_);
    notes_->setFrameShape(QFrame::NoFrame);
    // The label follows the width of the viewport, so its text wraps to the card and only the
    // height is left to work out, in fitNotes().
    notes_->setWidgetResizable(true);
    notes_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    notes_->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // The scroll area takes ownership of the label here, although it was created as a child of
    // offered_.
    notes_->setWidget(description_);
    // The height the notes need depends on a width that is known only after layout, so each resize
    // of the label measures it again.
    description_->installEventFilter(this);
    offeredColumn->addWidget(version_);
    offeredColumn->addWidget(notes_);
    contentLayout()->addWidget(offered_);

    downloading_ = new QWidget(card());
    auto* downloadingColumn = new QVBoxLayout(downloading_);
    downloadingColumn->setContentsMargins(0, 0, 0, 0);
    downloadingColumn->setSpacing(10);
    wait_ = makeLabel(downloading_, 15, QFont::Normal, ui::colour::text);
    wait_->setObjectName(QStringLiteral("updateWait"));
    bar_ = new QProgressBar(downloading_);
    bar_->setObjectName(QStringLiteral("updateProgress"));
    bar_->setRange(0, kBarSteps);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    bar_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                       "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                            .arg(ui::colour::primarySoft.name(), ui::colour::primary.name()));
    percent_ = makeLabel(downloading_, 13, QFont::Normal, ui::colour::textSecondary);
    percent_->setObjectName(QStringLiteral("updatePercent"));
    downloadingColumn->addWidget(wait_);
    downloadingColumn->addWidget(bar_);
    downloadingColumn->addWidget(percent_);
    contentLayout()->addWidget(downloading_);

    // The buttons start without text and render() fills them in, so a language change needs no
    // second place that knows their keys.
    later_ = addTextButton(QString());
    later_->setObjectName(QStringLiteral("laterButton"));
    cancel_ = addTextButton(QString());
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    updateNow_ = addRaisedButton(QString());
    updateNow_->setObjectName(QStringLiteral("updateNowButton"));
    updateNow_->setMinimumWidth(120);

    connect(later_, &QPushButton::clicked, this, &UpdateDialog::reject);
    connect(updateNow_, &QPushButton::clicked, this, &UpdateDialog::startDownload);
    // Cancel goes to the state and does not close the dialog here; closing is left to
    // closeRequested.
    connect(cancel_, &QPushButton::clicked, state_, &UpdateDialogState::cancel);
    connect(state_, &UpdateDialogState::changed, this, &UpdateDialog::render);
    connect(state_, &UpdateDialogState::closeRequested, this, &UpdateDialog::accept);
    connect(&catalogue_, &Translations::localeChanged, this, &UpdateDialog::render);
    // Sets the first texts, panel and buttons; until this call both panels count as visible and
    // the buttons are blank.
    render();
}

bool UpdateDialog::eventFilter(QObject* watched, QEvent* event) {
    // Only the resize is observed. The event still goes on to the base class, whose answer decides
    // whether it is consumed.
    if (watched == description_ && event->type() == QEvent::Resize) {
        fitNotes();
    }
    return ui::OverlayDialog::eventFilter(watched, event);
}

// As high as the notes need, up to a limit; beyond it they scroll.
void UpdateDialog::fitNotes() {
    // A result of zero or less counts as no answer, and the size hint is used instead. Notes that
    // need 120 pixels get 120; notes that need 400 get 260 and scroll.
    const int needed = description_->heightForWidth(description_->width());
    const int height = std::min(needed > 0 ? needed : description_->sizeHint().height(), kNotesMaxHeight);
    // A new fixed height can lay out the scroll area again and resize the label, which leads back
    // here through the event filter. Leaving an equal height alone lets that chain end.
    if (notes_->height() != height) {
        notes_->setFixedHeight(height);
    }
}

void UpdateDialog::startDownload() {
    // A click handler cannot wait for a coroutine, so the task is handed to runDetached() and the
    // click returns while the download goes on.
    runDetached(state_->updateNow(), this, {}, "update download");
}

void UpdateDialog::render() {
    // Everything below is set afresh from the state on each call, so render() can run at any time
    // and any number of times.
    const UpdateDialogState& state = *state_;
    setTitle(state.title());
    offered_->setVisible(!state.downloading());
    downloading_->setVisible(state.downloading());
    wait_->setText(state.waitText());
    // Rounds to the nearest step: a fraction of 0.4567 gives 456.7 and shows as 457. QProgressBar
    // ignores values outside its range, so the fraction has to stay between 0 and 1 for the bar to
    // move.
    bar_->setValue(static_cast<int>(std::lround(state.fraction() * kBarSteps)));
    percent_->setText(state.percentText());

    later_->setText(ui::buttonText(catalogue_.translate(QStringLiteral("later"))));
    updateNow_->setText(ui::buttonText(catalogue_.translate(QStringLiteral("update_now"))));
    cancel_->setText(ui::buttonText(catalogue_.translate(QStringLiteral("cancel"))));
    later_->setVisible(state.offersLater());
    updateNow_->setVisible(state.offersUpdateNow());
    cancel_->setVisible(state.offersCancel());
    // Updated with each render, so the dialog locks and unlocks as the state moves between offer
    // and download.
    setDismissible(state.canDismiss());

    // A button that disappears under the keyboard focus hands it to the card.
    if (QWidget* focused = focusWidget(); focused && !focused->isVisibleTo(this)) {
        // The test uses isVisibleTo(this), which asks whether the widget would show if the dialog
        // did, so it does not mistake a dialog that is not on screen yet for a hidden button.
        setFocus(Qt::OtherFocusReason);
    }
}
