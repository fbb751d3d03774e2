/*
 * Keeps one of three stacked pages on show: a state button, a progress bar or the wait panel.
 * setStatus and setWaiting store what they are given and go through showCurrent, the single place
 * that picks the page, so they may be called in either order. The wait flag outlives a status
 * change: the panel gives way to another state and comes back when the status is normal again.
 * Texts come from the catalogue through retranslate, which has to be called again after a language
 * change.
 */
#include "gui/home/ActionArea.h"

#include "core/i18n/Translations.h"
#include "gui/ui/ButtonText.h"
#include "gui/ui/CaptionProgressBar.h"
#include "gui/ui/Icons.h"
#include "gui/ui/Theme.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedLayout>

namespace {

QString iconFor(UploadState state) {
    switch (state) {
    case UploadState::handling:
        return QStringLiteral("rotate-right");
    case UploadState::success:
        return QStringLiteral("check-circle");
    case UploadState::fail:
        return QStringLiteral("cancel");
    default:
        return QStringLiteral("upload-cloud");
    }
}

} // namespace

ActionArea::ActionArea(const Translations& catalogue, QWidget* parent)
    : QWidget(parent)
    , catalogue_(catalogue)
    , stack_(new QStackedLayout(this))
    , button_(new QPushButton(this))
    , progress_(new ui::CaptionProgressBar(this))
    , waitPanel_(new QWidget(this))
    , waitBar_(new ui::CaptionProgressBar(waitPanel_))
    , stopWaiting_(new QPushButton(waitPanel_))
    , waitStart_(new QPushButton(waitPanel_)) {
    setObjectName(QStringLiteral("actionArea"));
    button_->setObjectName(QStringLiteral("actionButton"));
    button_->setIconSize(QSize(20, 20));
    button_->setFont(ui::interfaceFont(15, QFont::DemiBold));
    button_->setMinimumHeight(ui::metric::buttonHeight);
    stack_->addWidget(button_);
    stack_->addWidget(progress_);

    waitPanel_->setObjectName(QStringLiteral("waitPanel"));
    waitBar_->setObjectName(QStringLiteral("waitBar"));
    stopWaiting_->setObjectName(QStringLiteral("stopWaitingButton"));
    waitStart_->setObjectName(QStringLiteral("waitStartButton"));
    auto* waitRow = new QHBoxLayout(waitPanel_);
    waitRow->setContentsMargins(0, 0, 0, 0);
    waitRow->setSpacing(ui::metric::spacing - 2);
    waitRow->addWidget(waitBar_, 1);
    for (QPushButton* button : {stopWaiting_, waitStart_}) {
        button->setFont(ui::interfaceFont(15, QFont::DemiBold));
        button->setMinimumHeight(ui::metric::buttonHeight);
        waitRow->addWidget(button);
    }
    ui::styleStateButton(stopWaiting_, UploadState::fail);
    stopWaiting_->setIcon(ui::icon(QStringLiteral("cancel"), ui::foregroundOf(UploadState::fail)));
    ui::styleStateButton(waitStart_, UploadState::normal);
    waitStart_->setIcon(ui::icon(iconFor(UploadState::normal), ui::foregroundOf(UploadState::normal)));
    stack_->addWidget(waitPanel_);

    setFixedHeight(ui::metric::buttonHeight + 4);
    // The button stays enabled in the other states too, so the state is checked at the moment of
    // the click.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (status_.state == UploadState::normal) {
            Q_EMIT startRequested();
        }
    });
    connect(stopWaiting_, &QPushButton::clicked, this, &ActionArea::stopWaitingRequested);
    connect(waitStart_, &QPushButton::clicked, this, &ActionArea::startRequested);
    // Comes last because showCurrent works on the widgets created and stacked above.
    setStatus(UploadStatus{});
}

QString ActionArea::progressCaption(const UploadStatus& status) {
    return status.speedText + QStringLiteral(" 剩余: ") + status.remainingText;
}

void ActionArea::setWaiting(bool waiting) {
    waiting_ = waiting;
    // Each call starts the count afresh, even if a wait was already on; the owner sends the real
    // time through setWaited.
    waited_ = 0;
    showCurrent();
}

void ActionArea::setWaited(qint64 seconds) {
    waited_ = seconds;
    waitBar_->setCaption(
        catalogue_.translate(QStringLiteral("processing_waited")).arg(waitedText(catalogue_, seconds)));
}

// Whole minutes and the rest, with no hours: 59 takes the seconds form, 125 gives 125 / 60 = 2 and
// 125 % 60 = 5, and 3600 gives 60 and 0.
QString ActionArea::waitedText(const Translations& catalogue, qint64 seconds) {
    if (seconds < 60) {
        return catalogue.translate(QStringLiteral("duration_seconds")).arg(seconds);
    }
    return catalogue.translate(QStringLiteral("duration_minutes_seconds"))
        .arg(seconds / 60)
        .arg(seconds % 60);
}

void ActionArea::setStatus(const UploadStatus& status) {
    status_ = status;
    showCurrent();
}

void ActionArea::showCurrent() {
    const UploadStatus& status = status_;
    // Read before the page changes, as this is how a new transfer is told from the next report of
    // a running one.
    const bool wasUploading = stack_->currentWidget() == progress_;
    const bool showWait = waiting_ && status.state == UploadState::normal;
    // Set on every pass, so the bar leaves its indeterminate mode as soon as another page takes
    // over.
    waitBar_->setIndeterminate(showWait);
    if (showWait) {
        setWaited(waited_);
        stack_->setCurrentWidget(waitPanel_);
        retranslate();
        return;
    }
    if (status.state == UploadState::uploading) {
        // The casts keep the division from truncating: 30 of 120 gives 0.25. A total of 0 gives an
        // empty bar instead of a division by zero.
        const double fraction = status.total > 0 ? double(status.done) / double(status.total) : 0.0;
        if (!wasUploading) {
            progress_->reset(0.0); // a new transfer starts from an empty track
        }
        progress_->animateTo(fraction);
        progress_->setCaption(progressCaption(status));
        stack_->setCurrentWidget(progress_);
        return;
    }
    // Reached in each state but uploading, and in normal only without a wait; the same button is
    // restyled for them all.
    ui::styleStateButton(button_, status.state);
    button_->setIcon(ui::icon(iconFor(status.state), ui::foregroundOf(status.state)));
    button_->setCursor(status.state == UploadState::normal ? Qt::PointingHandCursor : Qt::ArrowCursor);
    stack_->setCurrentWidget(button_);
    retranslate();
}

void ActionArea::retranslate() {
    button_->setText(
        ui::buttonText(catalogue_.translate(QString::fromLatin1(styleOf(status_.state).labelKey))));
    stopWaiting_->setText(ui::buttonText(catalogue_.translate(QStringLiteral("stop_waiting"))));
    waitStart_->setText(
        ui::buttonText(catalogue_.translate(QString::fromLatin1(styleOf(UploadState::normal).labelKey))));
    // Rebuilds the wait caption from the stored seconds, so a language change keeps the time.
    setWaited(waited_);
}

QWidget* ActionArea::shown() const {
    return stack_->currentWidget();
}
