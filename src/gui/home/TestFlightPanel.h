#pragma once

#include "core/pipeline/DistributionPlan.h"

#include <QFrame>
#include <QList>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class SettingsStore;
class Translations;
class UploadController;

// After an API-key upload: the build's way to its testers. The app's TestFlight groups as check boxes
// (internal and external marked), What to Test, the export-compliance question when the IPA leaves it
// open, and one button that hands the choice to the controller. The groups and the text last used for
// an app are remembered (with a store) and offered again for its next build.
class TestFlightPanel : public QFrame {
    Q_OBJECT
public:
    TestFlightPanel(UploadController& controller, const Translations& catalogue, SettingsStore* store,
                    QWidget* parent = nullptr);

    const QList<QCheckBox*>& groupBoxes() const { return groupBoxes_; }
    QPlainTextEdit* whatToTest() const { return whatToTest_; }
    QWidget* complianceRow() const { return complianceRow_; }
    QRadioButton* usesEncryption() const { return usesEncryption_; }
    QRadioButton* noEncryption() const { return noEncryption_; }
    QPushButton* distributeButton() const { return distribute_; }

    // The plan the panel's choices make (the groups ticked, the text, the compliance answer).
    DistributionPlan plan() const;
    void retranslate();

Q_SIGNALS:
    void distributeRequested(const DistributionPlan& plan);

private:
    void showChoices();
    void updateButton();
    void remember(const DistributionPlan& plan);
    QString translate(const char* key) const;

    UploadController& controller_;
    const Translations& catalogue_;
    SettingsStore* store_;
    QLabel* title_;
    QWidget* groups_;
    QVBoxLayout* groupsColumn_;
    QList<QCheckBox*> groupBoxes_;
    QLabel* whatToTestTitle_;
    QPlainTextEdit* whatToTest_;
    QWidget* complianceRow_;
    QLabel* complianceQuestion_;
    QRadioButton* usesEncryption_;
    QRadioButton* noEncryption_;
    QPushButton* distribute_;
};
