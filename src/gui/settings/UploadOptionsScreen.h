#pragma once

#include <QWidget>

class SettingsStore;
class SwitchRow;
class Translations;

namespace ui {
class AppBar;
}

// "上传选项" / "Upload options", opened from the settings screen: the switches that change how the
// next uploads run. Each is kept in the preferences as soon as it is flipped.
//   - Accelerated transfer: several parts at once, retries, resume after an interruption.
//   - Wait for Apple's processing: after an upload, follow the build until Apple has processed it.
class UploadOptionsScreen : public QWidget {
    Q_OBJECT
public:
    UploadOptionsScreen(Translations& catalogue, SettingsStore* store, QWidget* parent = nullptr);

    ui::AppBar* appBar() const { return bar_; }
    SwitchRow* acceleratedTransfer() const { return accelerated_; }
    SwitchRow* waitForProcessing() const { return wait_; }
    SwitchRow* skipIpaCheck() const { return skipCheck_; }

    void retranslate();

private:
    Translations& catalogue_;
    ui::AppBar* bar_;
    SwitchRow* accelerated_;
    SwitchRow* skipCheck_ = nullptr;
    SwitchRow* wait_;
};
