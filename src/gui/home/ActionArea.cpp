#include "gui/home/ActionArea.h"

#include "core/i18n/Translations.h"
#include "gui/ui/ButtonText.h"
#include "gui/ui/CaptionProgressBar.h"
#include "gui/ui/Icons.h"
#include "gui/ui/Theme.h"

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
    , progress_(new ui::CaptionProgressBar(this)) {
    setObjectName(QStringLiteral("actionArea"));
    button_->setObjectName(QStringLiteral("actionButton"));
    button_->setIconSize(QSize(20, 20));
    button_->setFont(ui::interfaceFont(15, QFont::DemiBold));
    button_->setMinimumHeight(ui::metric::buttonHeight);
    stack_->addWidget(button_);
    stack_->addWidget(progress_);
    setFixedHeight(ui::metric::buttonHeight + 4);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (status_.state == UploadState::normal) {
            Q_EMIT startRequested();
        }
    });
    setStatus(UploadStatus{});
}

QString ActionArea::progressCaption(const UploadStatus& status) {
    return status.speedText + QStringLiteral(" 剩余: ") + status.remainingText;
}

void ActionArea::setStatus(const UploadStatus& status) {
    const bool wasUploading = status_.state == UploadState::uploading && stack_->currentWidget() == progress_;
    status_ = status;
    if (status.state == UploadState::uploading) {
        const double fraction = status.total > 0 ? double(status.done) / double(status.total) : 0.0;
        if (!wasUploading) {
            progress_->reset(0.0); // a new transfer starts from an empty track
        }
        progress_->animateTo(fraction);
        progress_->setCaption(progressCaption(status));
        stack_->setCurrentWidget(progress_);
        return;
    }
    ui::styleStateButton(button_, status.state);
    button_->setIcon(ui::icon(iconFor(status.state), ui::foregroundOf(status.state)));
    button_->setCursor(status.state == UploadState::normal ? Qt::PointingHandCursor : Qt::ArrowCursor);
    stack_->setCurrentWidget(button_);
    retranslate();
}

void ActionArea::retranslate() {
    button_->setText(
        ui::buttonText(catalogue_.translate(QString::fromLatin1(styleOf(status_.state).labelKey))));
}

QWidget* ActionArea::shown() const {
    return stack_->currentWidget();
}
