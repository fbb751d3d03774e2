#pragma once

#include <QFrame>

class QCheckBox;
class QLabel;
class SettingsStore;
class Translations;

namespace ui {
class DetailCell;
}

// One on/off setting kept in the preferences ("true" or "false"): a card with the setting's title and
// its switch, and under it a line that says what the switch does. A tap anywhere on the row flips it.
// Without a store it shows off and changes nothing lasting.
class SwitchRow : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString preference; // the preference's key
        QString title;      // catalogue keys
        QString tip;
    };

    SwitchRow(Translations& catalogue, SettingsStore* store, Texts texts, QWidget* parent = nullptr);

    QCheckBox* toggle() const { return toggle_; }
    ui::DetailCell* cell() const { return cell_; }
    QLabel* tip() const { return tip_; }
    void retranslate();

private:
    Translations& catalogue_;
    SettingsStore* store_;
    Texts texts_;
    ui::DetailCell* cell_ = nullptr;
    QCheckBox* toggle_ = nullptr;
    QLabel* tip_ = nullptr;
};
