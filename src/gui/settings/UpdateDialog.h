#pragma once

#include "core/update/UpdateChecker.h"
#include "gui/ui/OverlayDialog.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class Translations;
class UpdateDialogState;

// The offer of a newer version, drawn from an UpdateDialogState: the version in bold and the release
// notes with Later and Update Now; while the installer downloads, a wait line, a bar and the
// percentage with Cancel. A forced update, and any running download, cannot be dismissed.
class UpdateDialog : public ui::OverlayDialog {
    Q_OBJECT
public:
    UpdateDialog(QWidget* anywhere, UpdateChecker& checker, UpdateOffer offer, const Translations& catalogue);

    UpdateDialogState& state() const { return *state_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* descriptionLabel() const { return description_; }
    QLabel* waitLabel() const { return wait_; }
    QProgressBar* progressBar() const { return bar_; }
    QLabel* percentLabel() const { return percent_; }
    QPushButton* laterButton() const { return later_; }
    QPushButton* updateNowButton() const { return updateNow_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitNotes();
    void render();
    void startDownload();

    const Translations& catalogue_;
    UpdateDialogState* state_;
    QWidget* offered_;
    QLabel* version_;
    QScrollArea* notes_;
    QLabel* description_;
    QWidget* downloading_;
    QLabel* wait_;
    QProgressBar* bar_;
    QLabel* percent_;
    QPushButton* later_;
    QPushButton* updateNow_;
    QPushButton* cancel_;
};
