#pragma once

#include <QFrame>

class QCheckBox;
class SettingsStore;
class Translations;

namespace ui {
class DetailCell;
}

// The settings screen's switch of the accelerated transfer ("加速传输" / "Accelerated transfer"):
// several parts at once, retries and resume for the uploads that start after it is turned on. The
// choice is kept in the preferences; without a store it shows off and changes nothing lasting.
class AcceleratedTransferRow : public QFrame {
    Q_OBJECT
public:
    AcceleratedTransferRow(Translations& catalogue, SettingsStore* store, QWidget* parent = nullptr);

    QCheckBox* toggle() const { return toggle_; }
    ui::DetailCell* cell() const { return cell_; }
    void retranslate();

private:
    Translations& catalogue_;
    SettingsStore* store_;
    ui::DetailCell* cell_ = nullptr;
    QCheckBox* toggle_ = nullptr;
};
