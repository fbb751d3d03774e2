/*
 * Shows a model's certificates, profiles and devices in three tabs, with a form to create a
 * certificate and one to register a device. The model's changed signal leads to showModel(), which
 * rebuilds the lists and the message line and ends in updateButtons(). That method alone decides
 * which buttons are enabled, from the typed text and the model's busy state, and it also runs on
 * each edit. The two button slots start the model's coroutines, and a language change goes through
 * retranslate(), which ends in showModel() as well.
 */
#include "gui/signing/SigningScreen.h"

#include "core/i18n/Translations.h"
#include "gui/platform/FileOpenDialog.h"
#include "gui/signing/SigningScreenModel.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/OutlinedTextField.h"
#include "gui/ui/Theme.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace {

// The marks of a listed asset: gone (or invalid) in red, going within 30 days in amber.
const QColor kExpiredColour(0xB3, 0x26, 0x1E);
const QColor kSoonColour(0xB2, 0x6A, 0x00);

// Rebuilds the list from nothing: clear() deletes the old items, so no pointer to an item may be
// kept across a model change.
void fill(QListWidget* list, const QList<SigningScreenModel::Line>& lines) {
    list->clear();
    for (const SigningScreenModel::Line& line : lines) {
        // Passing the list to the constructor appends the item and gives the list ownership. Title
        // and detail share one item, on two lines.
        auto* item = new QListWidgetItem(line.title + QLatin1Char('\n') + line.detail, list);
        // Expired is tested first, so a line with both flags set is shown in red.
        if (line.expired) {
            item->setForeground(kExpiredColour);
        } else if (line.expiresSoon) {
            item->setForeground(kSoonColour);
        }
    }
}

// The list has no parent yet; it gets one when it is added to a layout or a tab. Selection is off
// because the lists only display.
QListWidget* makeList(const QString& name) {
    auto* list = new QListWidget;
    list->setObjectName(name);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideMiddle);
    return list;
}

} // namespace

SigningScreen::SigningScreen(Translations& catalogue, SigningScreenModel& model, FileOpenDialog& files,
                             QWidget* parent)
    : QWidget(parent)
    , catalogue_(catalogue)
    , model_(model)
    , files_(files)
    , bar_(new ui::AppBar(this))
    , tabs_(new QTabWidget(this))
    , certificates_(makeList(QStringLiteral("signingCertificates")))
    , profiles_(makeList(QStringLiteral("signingProfiles")))
    , devices_(makeList(QStringLiteral("signingDevices")))
    , kindLabel_(new QLabel)
    , kind_(new QComboBox)
    , password_(new ui::OutlinedTextField)
    , repeat_(new ui::OutlinedTextField)
    , create_(new QPushButton)
    , udid_(new ui::OutlinedTextField)
    , deviceName_(new ui::OutlinedTextField)
    , udidHint_(new QLabel)
    , register_(new QPushButton)
    , message_(new QLabel(this)) {
    setObjectName(QStringLiteral("signingScreen"));
    bar_->setBackButtonVisible(true);
    password_->setMasked(true);
    repeat_->setMasked(true);
    // The item data carries the kind as an int, which createCertificate() casts back. The texts
    // are set by position in retranslate(), so distribution has to stay at index 0 and development
    // at 1.
    kind_->addItem(QString(), QVariant::fromValue(static_cast<int>(signing::CertificateKind::distribution)));
    kind_->addItem(QString(), QVariant::fromValue(static_cast<int>(signing::CertificateKind::development)));
    udidHint_->setWordWrap(true);
    message_->setObjectName(QStringLiteral("signingMessage"));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* certificatePage = new QWidget;
    auto* certificateColumn = new QVBoxLayout(certificatePage);
    certificateColumn->addWidget(certificates_, 1);
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(kindLabel_);
    kindRow->addWidget(kind_, 1);
    certificateColumn->addLayout(kindRow);
    auto* passwords = new QHBoxLayout;
    passwords->addWidget(password_);
    passwords->addWidget(repeat_);
    certificateColumn->addLayout(passwords);
    certificateColumn->addWidget(create_, 0, Qt::AlignRight);

    auto* devicePage = new QWidget;
    auto* deviceColumn = new QVBoxLayout(devicePage);
    deviceColumn->addWidget(devices_, 1);
    auto* deviceRow = new QHBoxLayout;
    // The stretch factors share the width 3 to 2: of 500 free pixels the UDID gets about 300 and
    // the name about 200.
    deviceRow->addWidget(udid_, 3);
    deviceRow->addWidget(deviceName_, 2);
    deviceColumn->addLayout(deviceRow);
    deviceColumn->addWidget(udidHint_);
    deviceColumn->addWidget(register_, 0, Qt::AlignRight);

    // retranslate() names the tabs by index, so this order has to match the one there. Adding the
    // pages also gives the parentless widgets their owner.
    tabs_->addTab(certificatePage, QString());
    tabs_->addTab(profiles_, QString());
    tabs_->addTab(devicePage, QString());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar_);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(ui::metric::pagePadding, ui::metric::pagePadding, ui::metric::pagePadding,
                             ui::metric::pagePadding);
    body->addWidget(tabs_, 1);
    body->addWidget(message_);
    column->addLayout(body, 1);

    connect(&model_, &SigningScreenModel::changed, this, &SigningScreen::showModel);
    // textChanged fires for clear() as well as for typing, so emptying a field from code also
    // updates the buttons.
    connect(password_, &QLineEdit::textChanged, this, &SigningScreen::updateButtons);
    connect(repeat_, &QLineEdit::textChanged, this, &SigningScreen::updateButtons);
    connect(udid_, &QLineEdit::textChanged, this, &SigningScreen::updateButtons);
    connect(deviceName_, &QLineEdit::textChanged, this, &SigningScreen::updateButtons);
    connect(create_, &QPushButton::clicked, this, &SigningScreen::createCertificate);
    connect(register_, &QPushButton::clicked, this, &SigningScreen::registerDevice);
    connect(&catalogue_, &Translations::localeChanged, this, &SigningScreen::retranslate);
    retranslate();
    showModel();
}

QString SigningScreen::translate(const char* key) const {
    return catalogue_.translate(QString::fromLatin1(key));
}

// Covers the fixed texts; the UDID hint and the message line depend on state and are set further
// down the chain, in updateButtons() and showModel().
void SigningScreen::retranslate() {
    bar_->setTitle(translate("signing_title"));
    tabs_->setTabText(0, translate("signing_certificates"));
    tabs_->setTabText(1, translate("signing_profiles"));
    tabs_->setTabText(2, translate("signing_devices"));
    kindLabel_->setText(translate("signing_certificate_kind"));
    kind_->setItemText(0, translate("signing_kind_distribution"));
    kind_->setItemText(1, translate("signing_kind_development"));
    password_->setLabel(translate("signing_p12_password"));
    repeat_->setLabel(translate("signing_p12_password_repeat"));
    create_->setText(translate("signing_create_certificate"));
    udid_->setLabel(translate("signing_udid"));
    deviceName_->setLabel(translate("signing_device_name"));
    register_->setText(translate("signing_register_device"));
    // The lines carry dates and states in the interface language.
    showModel();
}

void SigningScreen::showModel() {
    fill(certificates_, model_.certificateLines());
    fill(profiles_, model_.profileLines());
    fill(devices_, model_.deviceLines());
    QString text = model_.message();
    // While the model is busy the working text replaces any message, including an earlier error.
    // The loading text appears only before the first load and only if there is no message, so a
    // message from a failed first load is not hidden.
    if (model_.busy()) {
        text = translate("signing_working");
    } else if (!model_.loaded() && text.isEmpty()) {
        text = translate("signing_loading");
    }
    message_->setText(text);
    // The colour belongs to the model's message, so it is withheld while the working text stands
    // in its place. An empty style sheet removes red left from an earlier error.
    message_->setStyleSheet(model_.messageIsError() && !model_.busy()
                                ? QStringLiteral("color: %1;").arg(kExpiredColour.name())
                                : QString());
    // Busy may have changed along with the lists, and the buttons depend on it.
    updateButtons();
}

void SigningScreen::updateButtons() {
    const bool idle = !model_.busy();
    // Two empty fields are equal too, hence the separate test for an empty one. The texts are
    // compared as typed, so a trailing space in one of them keeps the button disabled.
    const bool passwordsMatch = !password_->text().isEmpty() && password_->text() == repeat_->text();
    create_->setEnabled(idle && passwordsMatch);
    const QString udid = udid_->text().trimmed();
    const bool udidOk = SigningScreenModel::acceptableUdid(udid);
    // An empty field gets the neutral hint and not the error, so the form does not open with a red
    // line. The button below still stays disabled, because it needs an acceptable UDID and a name
    // that is not just spaces.
    udidHint_->setText(udid.isEmpty() || udidOk ? translate("signing_udid_hint")
                                                : translate("signing_udid_invalid"));
    udidHint_->setStyleSheet(
        udid.isEmpty() || udidOk ? QString() : QStringLiteral("color: %1;").arg(kExpiredColour.name()));
    register_->setEnabled(idle && udidOk && !deviceName_->text().trimmed().isEmpty());
}

void SigningScreen::createCertificate() {
    // The enabled state already sums up the checks in updateButtons(), so this one test covers a
    // busy model and mismatched passwords, even if the slot is reached other than by a click.
    if (!create_->isEnabled()) {
        return;
    }
    const auto kind = static_cast<signing::CertificateKind>(kind_->currentData().toInt());
    // Only a suggestion for the save dialog, in the home folder and named after the chosen kind.
    const QString suggested = QDir::home().filePath(kind == signing::CertificateKind::distribution
                                                        ? QStringLiteral("distribution.p12")
                                                        : QStringLiteral("development.p12"));
    const std::optional<QString> path =
        files_.chooseSaveFile(this, translate("signing_save_p12"), QStringLiteral("p12"), suggested);
    // Without a chosen path nothing has been touched yet, so the typed passwords stay in the
    // fields for another try.
    if (!path) {
        return;
    }
    // The password is copied out before the fields are emptied. Emptying them runs
    // updateButtons(), which disables the create button until a new pair is typed.
    QByteArray password = password_->text().toUtf8();
    password_->clear();
    repeat_->clear();
    // The screen is the context object, so the callback is not run once the screen is gone. The
    // result is ignored here because the message line is filled from the model in showModel().
    QCoro::connect(model_.createCertificate(kind, *path, std::move(password)), this, [](bool) {});
}

void SigningScreen::registerDevice() {
    if (!register_->isEnabled()) {
        return;
    }
    QCoro::connect(model_.registerDevice(udid_->text(), deviceName_->text()), this, [this](bool made) {
        // The fields are emptied only after success, so a refused device can be corrected and sent
        // again without retyping. Emptying them disables the register button.
        if (made) {
            udid_->clear();
            deviceName_->clear();
        }
    });
}
