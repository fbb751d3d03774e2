#pragma once

#include "core/workflow/UploadController.h"

#include <QWidget>

class FileOpenDialog;
class QCheckBox;
class Translations;

namespace ui {
class DetailCell;
class ElidedButton;
class OutlinedTextField;
} // namespace ui

// The home form's rows for signing in with an App Store Connect API key: the issuer id (or "individual
// key"), the key id and the .p8 file, chosen with the file dialog. Only the file's path is kept; the
// key is read when an upload starts.
class ApiKeyForm : public QWidget {
    Q_OBJECT
public:
    // Between the rows of the home form; they are tight enough that every row fits the smallest window.
    static constexpr int kRowSpacing = 6;

    ApiKeyForm(const Translations& catalogue, FileOpenDialog& files, QWidget* parent = nullptr);

    // Shows a key without announcing it as a change.
    void setKey(const ApiKeySignIn& key);
    ApiKeySignIn key() const;
    // Asks for the .p8 with the file dialog; a cancelled dialog keeps the file chosen before.
    void chooseKeyFile();
    void retranslate();

    QList<ui::DetailCell*> cells() const;
    ui::DetailCell* issuerCell() const { return issuerCell_; }
    ui::DetailCell* keyIdCell() const { return keyIdCell_; }
    ui::DetailCell* keyFileCell() const { return keyFileCell_; }
    ui::OutlinedTextField* issuerField() const { return issuer_; }
    QCheckBox* individualBox() const { return individual_; }
    ui::OutlinedTextField* keyIdField() const { return keyId_; }
    ui::ElidedButton* keyFileButton() const { return keyFile_; }

Q_SIGNALS:
    void keyChanged(const ApiKeySignIn& key);

private:
    void announce();
    void updateKeyFile();

    const Translations& catalogue_;
    FileOpenDialog& files_;
    QString keyPath_;
    bool showing_ = false;
    ui::DetailCell* issuerCell_ = nullptr;
    ui::DetailCell* keyIdCell_ = nullptr;
    ui::DetailCell* keyFileCell_ = nullptr;
    ui::OutlinedTextField* issuer_ = nullptr;
    QCheckBox* individual_ = nullptr;
    ui::OutlinedTextField* keyId_ = nullptr;
    ui::ElidedButton* keyFile_ = nullptr;
};
