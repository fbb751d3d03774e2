#include "core/update/UpdateDialogState.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

UpdateDialogState::UpdateDialogState(UpdateChecker& checker, UpdateOffer offer, QObject* parent)
    : QObject(parent)
    , checker_(&checker)
    , offer_(std::move(offer)) {}

UpdateDialogState::~UpdateDialogState() {
    if (net::CancelHandle* running = std::exchange(cancelHandle_, nullptr)) {
        // The download may end inside this call: its Update Now then finds itself outdated and
        // touches nothing more.
        ++generation_;
        running->cancel(QStringLiteral("the update dialog was closed"));
    }
}

QString UpdateDialogState::title() const {
    if (!checker_) {
        return {};
    }
    return checker_->translate(downloading_ ? QStringLiteral("downloading_update")
                                            : QStringLiteral("new_version_found"));
}

QString UpdateDialogState::versionLine() const {
    return QLatin1Char('V') + offer_.version;
}

QString UpdateDialogState::waitText() const {
    return checker_ ? checker_->translate(QStringLiteral("downloading_please_wait")) : QString();
}

QString UpdateDialogState::percentText() const {
    return QString::number(fraction_ * 100, 'f', 1) + QLatin1Char('%');
}

bool UpdateDialogState::offersLater() const {
    return !downloading_ && !offer_.forced;
}

bool UpdateDialogState::offersUpdateNow() const {
    return !downloading_;
}

bool UpdateDialogState::offersCancel() const {
    return downloading_ && !offer_.forced;
}

bool UpdateDialogState::canDismiss() const {
    return !downloading_ && !offer_.forced;
}

void UpdateDialogState::setDownloading(bool downloading) {
    downloading_ = downloading;
    fraction_ = 0;
    Q_EMIT changed();
}

QCoro::Task<> UpdateDialogState::updateNow() {
    if (downloading_ || !checker_) {
        co_return;
    }
    const int generation = ++generation_;
    // The handle belongs to this run, so that a cancelled download that is still winding down keeps it
    // while a new Update Now already runs with its own. It is deleted later, never inside its own
    // cancelled() signal, through which the download may end synchronously.
    const auto deleteLater = [](net::CancelHandle* h) { h->deleteLater(); };
    const std::unique_ptr<net::CancelHandle, decltype(deleteLater)> handle(new net::CancelHandle,
                                                                           deleteLater);
    cancelHandle_ = handle.get();
    const QPointer<UpdateDialogState> self(this);
    setDownloading(true);
    if (!self) {
        co_return;
    }

    // Of the parameter's own type: no conversion may happen inside the co_await below.
    UpdateChecker::DownloadProgress progress = [self, generation](qint64 received, qint64 total) {
        if (!self || self->generation_ != generation || !self->downloading_ || total <= 0) {
            return;
        }
        self->fraction_ = std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
        Q_EMIT self->changed();
    };
    bool handedOver = false;
    try {
        UpdateChecker* checker = checker_;
        if (!checker) {
            throw std::logic_error("the update checker is gone");
        }
        UpdateOffer offer = offer_;
        handedOver = co_await checker->downloadInstaller(std::move(offer), std::move(progress), handle.get());
    } catch (...) {
        // downloadInstaller reports its own failures; nothing may escape a button's handler.
    }
    if (!self) {
        co_return;
    }
    if (cancelHandle_ == handle.get()) {
        cancelHandle_ = nullptr;
    }
    if (generation != generation_) {
        co_return; // cancelled, and a newer Update Now owns the dialog now
    }
    if (handedOver) {
        Q_EMIT closeRequested();
        if (!self) {
            co_return;
        }
    }
    if (downloading_) {
        setDownloading(false);
    }
}

void UpdateDialogState::cancel() {
    if (!offersCancel() || !cancelHandle_ || !checker_) {
        return;
    }
    checker_->cancelDownload(*cancelHandle_);
    cancelHandle_ = nullptr;
    setDownloading(false);
}
