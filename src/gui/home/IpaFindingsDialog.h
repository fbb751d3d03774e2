#pragma once

#include "core/validate/Finding.h"

#include <QDialog>

#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class Translations;

// Opened when the IPA check before an upload has found errors (and the upload did not start): one
// entry per finding, errors and warnings alike, with its code, message, member and fix, in the
// interface's language (it follows a language switch while open).
class IpaFindingsDialog : public QDialog {
    Q_OBJECT
public:
    IpaFindingsDialog(QWidget* parent, const Translations& catalogue);

    void setFindings(const std::vector<validate::Finding>& findings);
    QListWidget* list() const { return list_; }
    QPushButton* closeButton() const { return close_; }

private:
    void retranslate();

    const Translations& catalogue_;
    std::vector<validate::Finding> findings_;
    QLabel* summary_;
    QListWidget* list_;
    QPushButton* close_;
};
