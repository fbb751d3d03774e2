#pragma once

#include "gui/ui/QuestionDialog.h"

// Opened over the source dialog when the chosen file does not end in ".ipa". Cancel closes only this
// dialog; Reselect closes it with `Accepted`, upon which the local selection runs again.
class InvalidIpaDialog : public ui::QuestionDialog {
    Q_OBJECT
public:
    InvalidIpaDialog(QWidget* anywhere, const Translations& catalogue)
        : QuestionDialog(anywhere, catalogue,
                         {"invalid_file_format", "please_select_ipa_file", "cancel", "reselect"}) {
        setObjectName(QStringLiteral("invalidIpaDialog"));
    }

    QPushButton* cancelButton() const { return rejectButton(); }
    QPushButton* reselectButton() const { return acceptButton(); }
};
