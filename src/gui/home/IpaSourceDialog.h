#pragma once

#include "gui/ui/OverlayDialog.h"

#include <optional>

class QPushButton;
class Translations;

namespace ui {
class OutlinedTextField;
}

// What the source dialog returns when an address is confirmed: the type "url" and the address
// trimmed of white space.
struct IpaSourceChoice {
    QString type;
    QString url;
};

// Where the IPA comes from: the local disk (the local button runs the local selection while this
// dialog stays open) or an address to download it from (confirmed with "Download & Select").
class IpaSourceDialog : public ui::OverlayDialog {
    Q_OBJECT
public:
    IpaSourceDialog(QWidget* anywhere, const Translations& catalogue);

    QPushButton* localButton() const { return local_; }
    ui::OutlinedTextField* addressField() const { return address_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* downloadButton() const { return download_; }

    // Set when the dialog closed through a confirmed address.
    const std::optional<IpaSourceChoice>& choice() const { return choice_; }
    void retranslate();

Q_SIGNALS:
    void localRequested();

private:
    void confirmAddress();

    const Translations& catalogue_;
    QPushButton* local_;
    ui::OutlinedTextField* address_;
    QPushButton* cancel_;
    QPushButton* download_;
    QString typedAddress_;
    std::optional<IpaSourceChoice> choice_;
};
