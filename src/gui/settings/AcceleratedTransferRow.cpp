/*
 * Shows one on/off preference as a card whose whole row can be tapped. The constructor reads the
 * stored text into the check box, and from then on each toggle writes it back; a tap on the row
 * goes through the same toggle. retranslate fills in the texts and is also the constructor's last
 * step.
 */
#include "gui/settings/AcceleratedTransferRow.h"

#include "core/i18n/Translations.h"
#include "core/prefs/SettingsStore.h"
#include "core/upload/AcceleratedTransfer.h"
#include "gui/ui/DetailCell.h"
#include "gui/ui/Theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Built on first use, so it does not depend on the order in which static objects are set up.
const QString& preferenceKey() {
    static const QString key = QString::fromLatin1(kAcceleratedTransferPreference);
    return key;
}

} // namespace

AcceleratedTransferRow::AcceleratedTransferRow(Translations& catalogue, SettingsStore* store, QWidget* parent)
    : QFrame(parent)
    , catalogue_(catalogue)
    , store_(store) {
    setObjectName(QStringLiteral("acceleratedTransferCard"));
    setStyleSheet(
        QStringLiteral(
            "#acceleratedTransferCard { background: %1; border: 1px solid %2; border-radius: %3px; }")
            .arg(ui::colour::surface.name(), ui::colour::border.name())
            .arg(ui::metric::radius + 2));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    cell_ = new ui::DetailCell(this);
    cell_->setObjectName(QStringLiteral("acceleratedTransferRow"));
    cell_->setOutlined(false);
    cell_->setExpandTitle(true);
    toggle_ = new QCheckBox;
    toggle_->setObjectName(QStringLiteral("acceleratedTransferSwitch"));
    // Only the exact text true turns the switch on; a missing store or any other text leaves it
    // off. This comes before the toggled connection below, so loading the value writes nothing.
    toggle_->setChecked(store_ && store_->getText(preferenceKey()) == QLatin1String("true"));
    auto* trailing = new QWidget;
    auto* row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(toggle_);
    cell_->setChild(trailing);
    // The whole row is the switch's target, as on a phone's settings page.
    cell_->setTapHandler([this](const QVariant&, QWidget*) { toggle_->toggle(); });
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
        if (store_) {
            store_->setText(preferenceKey(), on ? QStringLiteral("true") : QStringLiteral("false"));
        }
    });
    layout->addWidget(cell_);
    retranslate();
}

void AcceleratedTransferRow::retranslate() {
    cell_->setTitle(catalogue_.translate(QStringLiteral("accelerated_transfer")));
    const QString tip = catalogue_.translate(QStringLiteral("accelerated_transfer_tip"));
    cell_->setToolTip(tip);
    // The check box has no text of its own, so assistive tools take its name from here.
    toggle_->setAccessibleName(catalogue_.translate(QStringLiteral("accelerated_transfer")));
    toggle_->setAccessibleDescription(tip);
}
