/*
 * Offers two ways to an IPA that end differently. The local button merely emits localRequested and
 * leaves the dialog open, so that whoever handles the signal decides when it closes. The address
 * way ends in confirmAddress, which stores a choice and accepts. After a cancel, or a close from
 * outside through reject, choice() stays empty, which is how the caller tells the outcomes apart.
 */
#include "gui/home/IpaSourceDialog.h"

#include "core/i18n/Translations.h"
#include "gui/ui/ButtonText.h"
#include "gui/ui/Icons.h"
#include "gui/ui/OutlinedTextField.h"
#include "gui/ui/SnackBar.h"
#include "gui/ui/Theme.h"

#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

IpaSourceDialog::IpaSourceDialog(QWidget* anywhere, const Translations& catalogue)
    : ui::OverlayDialog(anywhere)
    , catalogue_(catalogue)
    , local_(new QPushButton(card()))
    , address_(new ui::OutlinedTextField(card())) {
    setObjectName(QStringLiteral("ipaSourceDialog"));
    local_->setObjectName(QStringLiteral("localIpaButton"));
    ui::styleStateButton(local_, UploadState::normal);
    local_->setIcon(ui::icon(QStringLiteral("folder-open"), ui::foregroundOf(UploadState::normal)));
    local_->setIconSize(QSize(20, 20));

    auto* divider = new QFrame(card());
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(ui::colour::border.name()));

    address_->setObjectName(QStringLiteral("ipaAddressField"));
    address_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);

    contentLayout()->addWidget(local_);
    contentLayout()->addWidget(divider);
    contentLayout()->addWidget(address_);

    // Assigned here and not in the initialiser list, so the retranslate call has to stay below
    // these lines.
    cancel_ = addTextButton(QString());
    download_ = addRaisedButton(QString());
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    download_->setObjectName(QStringLiteral("downloadButton"));

    connect(local_, &QPushButton::clicked, this, &IpaSourceDialog::localRequested);
    // Keeps typedAddress_ equal to the field's text at each change; confirmAddress reads this
    // copy, not the field.
    connect(address_, &QLineEdit::textChanged, this, [this](const QString& text) { typedAddress_ = text; });
    connect(address_, &QLineEdit::returnPressed, this, &IpaSourceDialog::confirmAddress);
    connect(cancel_, &QPushButton::clicked, this, &IpaSourceDialog::reject);
    connect(download_, &QPushButton::clicked, this, &IpaSourceDialog::confirmAddress);
    connect(&catalogue_, &Translations::localeChanged, this, &IpaSourceDialog::retranslate);
    retranslate();
}

void IpaSourceDialog::retranslate() {
    setTitle(catalogue_.translate(QStringLiteral("please_select_ipa")));
    local_->setText(ui::buttonText(catalogue_.translate(QStringLiteral("select_ipa_local"))));
    address_->setLabel(catalogue_.translate(QStringLiteral("enter_ipa_url")));
    address_->setHint(QStringLiteral("https://example.com/builds/MyApp.ipa"));
    cancel_->setText(ui::buttonText(catalogue_.translate(QStringLiteral("cancel"))));
    download_->setText(ui::buttonText(catalogue_.translate(QStringLiteral("download_and_select"))));
}

// Reached from the download button and from the return key alike. Input of three spaces trims to
// nothing, so the user gets a message and the dialog stays open for another try.
void IpaSourceDialog::confirmAddress() {
    const QString address = typedAddress_.trimmed();
    if (address.isEmpty()) {
        ui::SnackBar::show(this, catalogue_.translate(QStringLiteral("enter_valid_url")),
                           ui::SnackBar::kDefaultMs);
        return;
    }
    // Stored before accept, so that code reacting to the close already finds the choice set.
    choice_ = IpaSourceChoice{QStringLiteral("url"), address};
    accept();
}
