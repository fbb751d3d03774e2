#pragma once

#include "gui/ui/OverlayDialog.h"

class QLabel;
class QPushButton;
class Translations;

// Opened over the source dialog when the chosen file does not end in ".ipa". Cancel closes only this
// dialog; Reselect closes it with `Accepted`, upon which the local selection runs again.
class InvalidIpaDialog : public ui::OverlayDialog {
    Q_OBJECT
public:
    InvalidIpaDialog(QWidget* anywhere, const Translations& catalogue);

    QLabel* message() const { return message_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* reselectButton() const { return reselect_; }
    void retranslate();

private:
    const Translations& catalogue_;
    QLabel* message_;
    QPushButton* cancel_;
    QPushButton* reselect_;
};
