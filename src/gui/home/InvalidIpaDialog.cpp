/*
 * Shows a message with two buttons and reports the answer purely as the dialog's result: one
 * button rejects, the other accepts. LocalIpaSelection listens for that result and runs the file
 * choice again on Accepted. The texts come from retranslate, once at the end of construction and
 * again on each locale change.
 */
#include "gui/home/InvalidIpaDialog.h"

#include "core/i18n/Translations.h"
#include "gui/ui/Theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

InvalidIpaDialog::InvalidIpaDialog(QWidget* anywhere, const Translations& catalogue)
    : ui::OverlayDialog(anywhere)
    , catalogue_(catalogue)
    , message_(new QLabel(card())) {
    setObjectName(QStringLiteral("invalidIpaDialog"));
    message_->setWordWrap(true);
    message_->setFont(ui::interfaceFont(15));
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, ui::colour::textSecondary);
    message_->setPalette(palette);
    contentLayout()->addWidget(message_);

    // Both buttons start without a caption; retranslate writes through these two pointers, so they
    // must be assigned before it first runs.
    cancel_ = addTextButton(QString());
    reselect_ = addRaisedButton(QString());
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    reselect_->setObjectName(QStringLiteral("reselectButton"));
    connect(cancel_, &QPushButton::clicked, this, &InvalidIpaDialog::reject);
    connect(reselect_, &QPushButton::clicked, this, &InvalidIpaDialog::accept);
    connect(&catalogue_, &Translations::localeChanged, this, &InvalidIpaDialog::retranslate);
    retranslate();
}

void InvalidIpaDialog::retranslate() {
    setTitle(catalogue_.translate(QStringLiteral("invalid_file_format")));
    message_->setText(catalogue_.translate(QStringLiteral("please_select_ipa_file")));
    cancel_->setText(catalogue_.translate(QStringLiteral("cancel")));
    reselect_->setText(catalogue_.translate(QStringLiteral("reselect")));
}
