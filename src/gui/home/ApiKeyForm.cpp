/*
 * Edits an ApiKeySignIn through three rows of widgets and reports each user change as one complete
 * key. The text fields and the box hold their own values, while the file's path lives in keyPath_,
 * since its button shows either a prompt or the path. User edits go through announce to
 * keyChanged; setKey works the other way and fills the widgets with that signal held back. The
 * constructor sets no titles or labels, so the owner must call retranslate.
 */
#include "gui/home/ApiKeyForm.h"

#include "core/i18n/Translations.h"
#include "gui/platform/FileOpenDialog.h"
#include "gui/ui/DetailCell.h"
#include "gui/ui/ElidedButton.h"
#include "gui/ui/Icons.h"
#include "gui/ui/OutlinedTextField.h"
#include "gui/ui/Theme.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

ApiKeyForm::ApiKeyForm(const Translations& catalogue, FileOpenDialog& files, QWidget* parent)
    : QWidget(parent)
    , catalogue_(catalogue)
    , files_(files) {
    setObjectName(QStringLiteral("apiKeyForm"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(kRowSpacing);

    // The box goes under the field, which keeps the row's whole width for an issuer id and its label
    // even in the smallest window.
    auto* issuerRow = new QWidget;
    auto* issuerLayout = new QVBoxLayout(issuerRow);
    issuerLayout->setContentsMargins(0, 0, 0, 0);
    issuerLayout->setSpacing(0);
    issuer_ = new ui::OutlinedTextField;
    issuer_->setObjectName(QStringLiteral("apiIssuerField"));
    individual_ = new QCheckBox;
    individual_->setObjectName(QStringLiteral("apiIndividualBox"));
    individual_->setFont(ui::interfaceFont(13));
    issuerLayout->addWidget(issuer_);
    issuerLayout->addWidget(individual_, 0, Qt::AlignLeft);
    issuerCell_ = new ui::DetailCell(this);
    issuerCell_->setChild(issuerRow);

    keyId_ = new ui::OutlinedTextField;
    keyId_->setObjectName(QStringLiteral("apiKeyIdField"));
    keyId_->setInputMethodHints(Qt::ImhPreferUppercase | Qt::ImhNoPredictiveText);
    keyIdCell_ = new ui::DetailCell(this);
    keyIdCell_->setChild(keyId_);

    keyFile_ = new ui::ElidedButton;
    keyFile_->setObjectName(QStringLiteral("apiKeyFileButton"));
    keyFile_->setIconSize(QSize(20, 20));
    keyFile_->setMinimumHeight(ui::metric::buttonHeight);
    keyFileCell_ = new ui::DetailCell(this);
    keyFileCell_->setChild(keyFile_);

    rows->addWidget(issuerCell_);
    rows->addWidget(keyIdCell_);
    rows->addWidget(keyFileCell_);

    connect(issuer_, &QLineEdit::textChanged, this, &ApiKeyForm::announce);
    connect(keyId_, &QLineEdit::textChanged, this, &ApiKeyForm::announce);
    // Ticking the box disables the issuer field but keeps its text, so unticking brings the same
    // id back into use.
    connect(individual_, &QCheckBox::toggled, this, [this](bool individual) {
        issuer_->setEnabled(!individual);
        announce();
    });
    connect(keyFile_, &QPushButton::clicked, this, &ApiKeyForm::chooseKeyFile);
    updateKeyFile();
}

QList<ui::DetailCell*> ApiKeyForm::cells() const {
    return {issuerCell_, keyIdCell_, keyFileCell_};
}

void ApiKeyForm::setKey(const ApiKeySignIn& key) {
    // setText and setChecked emit their change signals at once. Without this flag, the first would
    // announce a mix of the new issuer id and the old key id.
    showing_ = true;
    issuer_->setText(key.issuerId);
    keyId_->setText(key.keyId);
    individual_->setChecked(key.individual);
    // toggled fires only when the box changes, so the field's enabled state is set here as well.
    issuer_->setEnabled(!key.individual);
    keyPath_ = key.keyPath;
    showing_ = false;
    updateKeyFile();
}

// Texts are returned as typed, untrimmed, and an issuer id is included even when individual is
// set.
ApiKeySignIn ApiKeyForm::key() const {
    ApiKeySignIn key;
    key.keyId = keyId_->text();
    key.issuerId = issuer_->text();
    key.individual = individual_->isChecked();
    key.keyPath = keyPath_;
    return key;
}

void ApiKeyForm::announce() {
    if (!showing_) {
        Q_EMIT keyChanged(key());
    }
}

void ApiKeyForm::chooseKeyFile() {
    // The folder of the key chosen before, else the home folder (where Apple's private_keys folders are).
    const QFileInfo previous(keyPath_);
    // Only the folder has to exist, not the key file: with /keys/a.p8 deleted, the dialog still
    // opens in /keys.
    const QString folder =
        !keyPath_.isEmpty() && previous.dir().exists() ? previous.absolutePath() : QDir::homePath();
    const std::optional<QString> chosen = files_.chooseFile(
        window(), catalogue_.translate(QStringLiteral("choose_api_key_file")), QStringLiteral("p8"), folder);
    if (!chosen) {
        return;
    }
    // Stored before the two calls below, which both read keyPath_.
    keyPath_ = *chosen;
    updateKeyFile();
    announce();
}

// An empty path means no file is chosen; the caption is then translated text, which is why
// retranslate calls this too.
void ApiKeyForm::updateKeyFile() {
    const UploadState look = keyPath_.isEmpty() ? UploadState::normal : UploadState::selected;
    ui::styleStateButton(keyFile_, look);
    keyFile_->setIcon(ui::icon(QStringLiteral("file-open"), ui::foregroundOf(look)));
    keyFile_->setCaption(keyPath_.isEmpty() ? catalogue_.translate(QStringLiteral("choose_api_key_file"))
                                            : keyPath_);
}

void ApiKeyForm::retranslate() {
    issuerCell_->setTitle(catalogue_.translate(QStringLiteral("api_issuer_id")));
    issuer_->setLabel(catalogue_.translate(QStringLiteral("api_issuer_id_tip")));
    individual_->setText(catalogue_.translate(QStringLiteral("api_key_individual")));
    keyIdCell_->setTitle(catalogue_.translate(QStringLiteral("api_key_id")));
    keyId_->setLabel(catalogue_.translate(QStringLiteral("api_key_id_tip")));
    keyFileCell_->setTitle(catalogue_.translate(QStringLiteral("api_key_file")));
    updateKeyFile();
}
