#pragma once

#include <QWidget>

class FileOpenDialog;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class SigningScreenModel;
class Translations;

namespace ui {
class AppBar;
class OutlinedTextField;
} // namespace ui

// "证书与描述文件" / "Certificates and profiles", opened from the home screen with an API key: the
// team's certificates, profiles and devices as the model lists them (those expiring within 30 days
// marked), a new certificate saved as a .p12 where the user chooses, and a new device. The screen only
// shows its model and hands it what the user typed.
class SigningScreen : public QWidget {
    Q_OBJECT
public:
    SigningScreen(Translations& catalogue, SigningScreenModel& model, FileOpenDialog& files,
                  QWidget* parent = nullptr);

    ui::AppBar* appBar() const { return bar_; }
    QTabWidget* tabs() const { return tabs_; }
    QListWidget* certificateList() const { return certificates_; }
    QListWidget* profileList() const { return profiles_; }
    QListWidget* deviceList() const { return devices_; }
    QComboBox* certificateKind() const { return kind_; }
    ui::OutlinedTextField* passwordField() const { return password_; }
    ui::OutlinedTextField* passwordRepeatField() const { return repeat_; }
    QPushButton* createCertificateButton() const { return create_; }
    ui::OutlinedTextField* udidField() const { return udid_; }
    ui::OutlinedTextField* deviceNameField() const { return deviceName_; }
    QLabel* udidHint() const { return udidHint_; }
    QPushButton* registerDeviceButton() const { return register_; }
    QLabel* messageLabel() const { return message_; }

    void retranslate();

private:
    void showModel();
    void updateButtons();
    void createCertificate();
    void registerDevice();
    QString translate(const char* key) const;

    Translations& catalogue_;
    SigningScreenModel& model_;
    FileOpenDialog& files_;
    ui::AppBar* bar_;
    QTabWidget* tabs_;
    QListWidget* certificates_;
    QListWidget* profiles_;
    QListWidget* devices_;
    QLabel* kindLabel_;
    QComboBox* kind_;
    ui::OutlinedTextField* password_;
    ui::OutlinedTextField* repeat_;
    QPushButton* create_;
    ui::OutlinedTextField* udid_;
    ui::OutlinedTextField* deviceName_;
    QLabel* udidHint_;
    QPushButton* register_;
    QLabel* message_;
};
