/*
 * Builds a card whose check box mirrors one stored text value, with an explanatory label under it.
 * The constructor reads the value, then wires a tap on the cell to the check box and the check box
 * to the store, so a tap, a click and a change from code all end in the same toggled handler. The
 * texts come from retranslate(), which the owner has to call again after a language change, since
 * nothing here listens for one.
 */
#include "gui/settings/SwitchRow.h"

#include "core/i18n/Translations.h"
#include "core/prefs/SettingsStore.h"
#include "gui/ui/DetailCell.h"
#include "gui/ui/Theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

SwitchRow::SwitchRow(Translations& catalogue, SettingsStore* store, Texts texts, QWidget* parent)
    : QWidget(parent)
    , catalogue_(catalogue)
    , store_(store)
    , texts_(std::move(texts)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("switchCard"));
    card->setStyleSheet(
        QStringLiteral("#switchCard { background: %1; border: 1px solid %2; border-radius: %3px; }")
            .arg(ui::colour::surface.name(), ui::colour::border.name())
            .arg(ui::metric::radius + 2));
    auto* cardLayout = new QVBoxLayout(card);
    // One pixel on each side keeps the cell clear of the card's 1px border.
    cardLayout->setContentsMargins(1, 1, 1, 1);
    cell_ = new ui::DetailCell(card);
    cell_->setOutlined(false);
    cell_->setExpandTitle(true);
    toggle_ = new QCheckBox;
    // Only the exact text "true" shows as on; any other value, or no store, shows as off. It is
    // set before toggled is connected below, so showing the stored value does not write it back.
    toggle_->setChecked(store_ && store_->getText(texts_.preference) == QLatin1String("true"));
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
            store_->setText(texts_.preference, on ? QStringLiteral("true") : QStringLiteral("false"));
        }
    });
    cardLayout->addWidget(cell_);
    layout->addWidget(card);

    tip_ = new QLabel(this);
    tip_->setWordWrap(true);
    tip_->setTextFormat(Qt::PlainText);
    tip_->setContentsMargins(4, 0, 4, 0);
    tip_->setFont(ui::interfaceFont(13, QFont::Normal));
    QPalette palette = tip_->palette();
    palette.setColor(QPalette::WindowText, ui::colour::textSecondary);
    tip_->setPalette(palette);
    layout->addWidget(tip_);
    retranslate();
}

void SwitchRow::retranslate() {
    const QString title = catalogue_.translate(texts_.title);
    const QString tip = catalogue_.translate(texts_.tip);
    cell_->setTitle(title);
    tip_->setText(tip);
    // The check box has no text of its own, so assistive tools get the row's title and tip from
    // here.
    toggle_->setAccessibleName(title);
    toggle_->setAccessibleDescription(tip);
}
