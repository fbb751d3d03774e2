/*
 * Turns the checker's signals into something the user sees: an offer opens an UpdateDialog, a
 * message becomes a snack bar. check() only passes on the checker's task; what it finds arrives
 * through the two connections made in the constructor. The window and the dialog are held in
 * QPointers, so either may be destroyed first and then reads as null.
 */
#include "gui/settings/UpdatePrompt.h"

#include "gui/settings/UpdateDialog.h"
#include "gui/ui/SnackBar.h"

#include <QWidget>

UpdatePrompt::UpdatePrompt(UpdateChecker::Dependencies dependencies, QWidget* window,
                           const Translations& catalogue, QObject* parent)
    : QObject(parent)
    , checker_(catalogue, std::move(dependencies))
    , window_(window)
    , catalogue_(catalogue) {
    connect(&checker_, &UpdateChecker::offerUpdate, this,
            [this](const QString& version, const QString& description, const QString& installerAddress,
                   bool forced, const QString& sha256) {
                offer(UpdateOffer{version, description, installerAddress, forced, sha256});
            });
    connect(&checker_, &UpdateChecker::message, this, [this](const QString& text) {
        if (window_) {
            ui::SnackBar::show(window_, text, ui::SnackBar::kDefaultMs);
        }
    });
}

QCoro::Task<> UpdatePrompt::check(bool showMessages) {
    return checker_.check(showMessages);
}

UpdateDialog* UpdatePrompt::dialog() const {
    // A finished dialog can exist for a while before it is deleted, so a non-null pointer alone
    // does not mean one is on show.
    return dialog_ && !dialog_->isFinished() ? dialog_.data() : nullptr;
}

void UpdatePrompt::offer(UpdateOffer offer) {
    // One offer at a time: a second check (the version row tapped while the start-up offer is still
    // open) finds the dialog there already.
    if (!window_ || (dialog_ && !dialog_->isFinished())) {
        // The later offer is dropped, not queued; the same happens when the window is gone.
        return;
    }
    dialog_ = new UpdateDialog(window_, checker_, std::move(offer), catalogue_);
    dialog_->open();
    // Emitted after open(), so listeners receive a dialog that has already been opened.
    Q_EMIT dialogOpened(dialog_);
}
