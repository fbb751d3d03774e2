#pragma once

#include "gui/ui/OverlayDialog.h"

class QLabel;
class QPushButton;
class Translations;

namespace ui {

// An overlay dialog that asks one question: a title, a message and two answers. The first answer (a
// text button) closes it with `Rejected`, as every other way out does; the second (a raised button)
// with `Accepted`. Its texts are catalogue keys, shown again in the new language at every switch.
class QuestionDialog : public OverlayDialog {
    Q_OBJECT
public:
    struct Keys {
        const char* title;
        const char* message;
        const char* reject;
        const char* accept;
    };

    QuestionDialog(QWidget* anywhere, const Translations& catalogue, Keys keys);

    QLabel* message() const { return message_; }
    QPushButton* rejectButton() const { return reject_; }
    QPushButton* acceptButton() const { return accept_; }

private:
    void retranslate();

    const Translations& catalogue_;
    Keys keys_;
    QLabel* message_;
    QPushButton* reject_;
    QPushButton* accept_;
};

} // namespace ui
