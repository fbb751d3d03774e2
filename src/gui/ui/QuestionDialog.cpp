/*
 * Builds a dialog from a wrapped message and two buttons, and fills in the words separately. The
 * buttons are created blank; one function then sets every text from the stored keys, at the end of
 * construction and again at each locale change. Clicks go straight to reject() and accept().
 */
#include "gui/ui/QuestionDialog.h"

#include "core/i18n/Translations.h"
#include "gui/ui/ButtonText.h"
#include "gui/ui/Theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

// The key strings are held as bare pointers and the catalogue by reference, so both must outlive
// the dialog.
QuestionDialog::QuestionDialog(QWidget* anywhere, const Translations& catalogue, Keys keys)
    : OverlayDialog(anywhere)
    , catalogue_(catalogue)
    , keys_(keys)
    , message_(new QLabel(card())) {
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    message_->setFont(interfaceFont(15));
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, colour::textSecondary);
    message_->setPalette(palette);
    contentLayout()->addWidget(message_);

    reject_ = addTextButton(QString());
    accept_ = addRaisedButton(QString());
    reject_->setObjectName(QStringLiteral("rejectButton"));
    accept_->setObjectName(QStringLiteral("acceptButton"));
    connect(reject_, &QPushButton::clicked, this, &QuestionDialog::reject);
    connect(accept_, &QPushButton::clicked, this, &QuestionDialog::accept);
    connect(&catalogue_, &Translations::localeChanged, this, &QuestionDialog::retranslate);
    // Comes last because it writes to the label and both buttons, which must exist by then.
    retranslate();
}

void QuestionDialog::retranslate() {
    const auto text = [this](const char* key) { return catalogue_.translate(QString::fromLatin1(key)); };
    setTitle(text(keys_.title));
    message_->setText(text(keys_.message));
    reject_->setText(buttonText(text(keys_.reject)));
    accept_->setText(buttonText(text(keys_.accept)));
}

} // namespace ui
