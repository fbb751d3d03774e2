/*
 * Opens the support chat, or falls back to the download page and a copied number. openClient tries
 * the two addresses in order and reports which one worked, and SupportContact turns that result
 * into calls on the screen's callbacks.
 */
#include "core/contact/SupportContact.h"

#include "core/platform/Launcher.h"

namespace support {
namespace {

// Turns a failed launch into an exception, so a returned ClientOutcome never hides one.
void open(Launcher& launcher, const QUrl& address) {
    const LaunchOutcome outcome = launcher.openAddress(address);
    if (!outcome.done) {
        throw LaunchError(outcome.message);
    }
}

} // namespace

QUrl chatAddress(const QString& number) {
    return QUrl(QStringLiteral("mqqwpa://im/chat?chat_type=wpa&uin=") + number +
                    QStringLiteral("&version=1&src_type=web"),
                QUrl::StrictMode);
}

ClientOutcome openClient(Launcher& launcher, const QString& number, const QUrl& downloadPage) {
    const QUrl chat = chatAddress(number);
    if (launcher.canOpen(chat)) {
        open(launcher, chat);
        return ClientOutcome::Opened;
    }
    if (launcher.canOpen(downloadPage)) {
        open(launcher, downloadPage);
        return ClientOutcome::NotDetected;
    }
    return ClientOutcome::CannotOpen;
}

QString buttonLabel() {
    return QStringLiteral("联系客服QQ");
}

QString copiedMessage(const QString& number) {
    return QStringLiteral("客服QQ号 ") + number + QStringLiteral(" 已复制，请手动打开QQ搜索添加");
}

QString openAgainLabel() {
    return QStringLiteral("去打开");
}

SupportContact::SupportContact(Launcher& launcher, QString number, QUrl downloadPage, Views views)
    : launcher_(launcher)
    , number_(std::move(number))
    , downloadPage_(std::move(downloadPage))
    , views_(std::move(views)) {}

void SupportContact::press() {
    ClientOutcome outcome;
    try {
        outcome = openClient(launcher_, number_, downloadPage_);
    } catch (const std::exception& e) {
        // A launch failure shows its message and ends the press: the number is not copied and no
        // snack bar appears. Each callback may be empty and is tested before its call.
        if (views_.showMessage) {
            views_.showMessage(errorText(e));
        }
        return;
    }
    if (outcome == ClientOutcome::Opened) {
        return;
    }
    // Reached for both NotDetected and CannotOpen, so the number is copied even when the download
    // page has opened.
    if (views_.copyToClipboard) {
        views_.copyToClipboard(number_);
    }
    if (views_.showSnackBar) {
        // The action may run after this object is gone (the snack bar outlives the screen), so it
        // holds copies and never throws.
        Launcher* launcher = &launcher_;
        // The launcher is held as a plain pointer, not through this, and the number and page are
        // copied. The retry runs the whole openClient sequence again.
        auto tryAgain = [launcher, number = number_, page = downloadPage_] {
            try {
                openClient(*launcher, number, page);
            } catch (...) {
                // The action ignores every outcome and failure.
            }
        };
        views_.showSnackBar(copiedMessage(number_), openAgainLabel(), std::move(tryAgain));
    }
}

} // namespace support
