/*
 * Builds the question shown before quitting during an upload: a wrapped message and two buttons
 * wired to the dialog's reject and accept. The constructor creates the widgets without texts;
 * retranslate fills them in, once at the end of construction and again on each locale change, so
 * an open dialog follows a language switch.
 */
#include "gui/app/QuitDuringUploadDialog.h"

#include "core/i18n/Translations.h"
#include "gui/ui/Theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QuitDuringUploadDialog::QuitDuringUploadDialog(QWidget* anywhere, const Translations& catalogue)
    : ui::OverlayDialog(anywhere)
    , catalogue_(catalogue)
    , message_(new QLabel(card())) {
    setObjectName(QStringLiteral("quitDuringUploadDialog"));
    message_->setWordWrap(true);
    // With the format fixed, Qt does not guess it from the content, and a translation containing
    // tags would show them literally.
    message_->setTextFormat(Qt::PlainText);
    message_->setFont(ui::interfaceFont(15));
    QPalette palette = message_->palette();
    palette.setColor(QPalette::WindowText, ui::colour::textSecondary);
    message_->setPalette(palette);
    contentLayout()->addWidget(message_);

    keep_ = addTextButton(QString());
    quit_ = addRaisedButton(QString());
    keep_->setObjectName(QStringLiteral("keepUploadingButton"));
    quit_->setObjectName(QStringLiteral("cancelAndQuitButton"));
    connect(keep_, &QPushButton::clicked, this, &QuitDuringUploadDialog::reject);
    connect(quit_, &QPushButton::clicked, this, &QuitDuringUploadDialog::accept);
    connect(&catalogue_, &Translations::localeChanged, this, &QuitDuringUploadDialog::retranslate);
    // Has to come after both buttons are created, since retranslate dereferences them.
    retranslate();
}

void QuitDuringUploadDialog::retranslate() {
    setTitle(catalogue_.translate(QStringLiteral("quit_during_upload")));
    message_->setText(catalogue_.translate(QStringLiteral("quit_during_upload_tip")));
    keep_->setText(catalogue_.translate(QStringLiteral("keep_uploading")));
    quit_->setText(catalogue_.translate(QStringLiteral("cancel_and_quit")));
}
