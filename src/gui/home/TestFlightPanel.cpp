/*
 * Turns the TestFlight choices held by the controller into a form, and the form into a
 * DistributionPlan. When choices load, showChoices rebuilds the group boxes, fills in what the
 * store remembers for that bundle id and shows the panel; without choices the panel is hidden.
 * Edits and changes of the controller's busy or waiting state lead to updateButton, which judges
 * the same plan() that a click stores and emits.
 */
#include "gui/home/TestFlightPanel.h"

#include "core/i18n/Translations.h"
#include "core/prefs/SettingsStore.h"
#include "core/workflow/UploadController.h"
#include "gui/ui/Theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Preference keys of what an app's last distribution chose (the bundle id follows).
const QString kGroupsKey = QStringLiteral("testflight_groups_");
const QString kTextKey = QStringLiteral("testflight_text_");
// Dynamic property that carries a group's plain name, since the box's visible text also holds a
// translated kind and cannot serve as the name.
const char kGroupName[] = "groupName";

} // namespace

TestFlightPanel::TestFlightPanel(UploadController& controller, const Translations& catalogue,
                                 SettingsStore* store, QWidget* parent)
    : QFrame(parent)
    , controller_(controller)
    , catalogue_(catalogue)
    , store_(store)
    , title_(new QLabel(this))
    , groups_(new QWidget(this))
    , groupsColumn_(new QVBoxLayout(groups_))
    , whatToTestTitle_(new QLabel(this))
    , whatToTest_(new QPlainTextEdit(this))
    , complianceRow_(new QWidget(this))
    , complianceQuestion_(new QLabel(complianceRow_))
    , usesEncryption_(new QRadioButton(complianceRow_))
    , noEncryption_(new QRadioButton(complianceRow_))
    , distribute_(new QPushButton(this)) {
    setObjectName(QStringLiteral("testFlightPanel"));
    setFrameShape(QFrame::StyledPanel);
    title_->setFont(ui::interfaceFont(15, QFont::DemiBold));
    for (QLabel* label : {whatToTestTitle_, complianceQuestion_}) {
        label->setFont(ui::interfaceFont(13, QFont::DemiBold));
    }
    groupsColumn_->setContentsMargins(0, 0, 0, 0);
    groupsColumn_->setSpacing(2);
    whatToTest_->setObjectName(QStringLiteral("whatToTest"));
    whatToTest_->setFont(ui::interfaceFont(13));
    whatToTest_->setFixedHeight(52);
    whatToTest_->setTabChangesFocus(true);
    usesEncryption_->setObjectName(QStringLiteral("usesEncryption"));
    noEncryption_->setObjectName(QStringLiteral("noEncryption"));
    auto* answers = new QButtonGroup(complianceRow_);
    answers->addButton(usesEncryption_);
    answers->addButton(noEncryption_);
    auto* complianceLine = new QHBoxLayout(complianceRow_);
    complianceLine->setContentsMargins(0, 0, 0, 0);
    complianceLine->addWidget(complianceQuestion_, 1);
    complianceLine->addWidget(noEncryption_);
    complianceLine->addWidget(usesEncryption_);
    distribute_->setObjectName(QStringLiteral("distributeButton"));
    distribute_->setFont(ui::interfaceFont(14, QFont::DemiBold));
    distribute_->setMinimumHeight(ui::metric::buttonHeight - 6);
    ui::styleStateButton(distribute_, UploadState::normal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(ui::metric::spacing, ui::metric::spacing - 4, ui::metric::spacing,
                               ui::metric::spacing - 4);
    column->setSpacing(4);
    // Kept low: the form above must not be squeezed when the section appears.
    auto* sides = new QHBoxLayout;
    sides->setSpacing(ui::metric::spacing);
    auto* left = new QVBoxLayout;
    left->addWidget(title_);
    left->addWidget(groups_);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(whatToTestTitle_);
    right->addWidget(whatToTest_);
    sides->addLayout(left, 2);
    sides->addLayout(right, 3);
    column->addLayout(sides);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(complianceRow_, 1);
    bottom->addStretch(0);
    bottom->addWidget(distribute_);
    column->addLayout(bottom);

    connect(&controller_, &UploadController::testFlightLoaded, this, &TestFlightPanel::showChoices);
    connect(&controller_, &UploadController::busyChanged, this, &TestFlightPanel::updateButton);
    connect(&controller_, &UploadController::waitingChanged, this, &TestFlightPanel::updateButton);
    connect(whatToTest_, &QPlainTextEdit::textChanged, this, &TestFlightPanel::updateButton);
    connect(answers, &QButtonGroup::buttonToggled, this, &TestFlightPanel::updateButton);
    connect(distribute_, &QPushButton::clicked, this, [this] {
        const DistributionPlan chosen = plan();
        remember(chosen);
        Q_EMIT distributeRequested(chosen);
    });
    // Choices may have loaded before the panel was built, so they are read now instead of waiting
    // for the signal. With none this returns early, which is why retranslate still follows.
    showChoices();
    retranslate();
}

QString TestFlightPanel::translate(const char* key) const {
    return catalogue_.translate(QString::fromLatin1(key));
}

void TestFlightPanel::showChoices() {
    // Deleting a box also takes it out of the column layout. The list is emptied right after, as
    // plan() and retranslate() dereference its pointers.
    for (QCheckBox* box : groupBoxes_) {
        delete box;
    }
    groupBoxes_.clear();
    const std::optional<TestFlightChoices>& choices = controller_.testFlightChoices();
    setVisible(choices.has_value());
    if (!choices) {
        return;
    }
    // The names are stored one to a line, so a text with the lines QA and Beta ticks those two
    // boxes. Skipping empty parts makes an empty text an empty list rather than a list of one
    // empty name.
    const QStringList chosen =
        store_ ? store_->getText(kGroupsKey + choices->bundleId).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
               : QStringList();
    for (const BetaGroupRecord& group : choices->groups) {
        auto* box = new QCheckBox(groups_);
        box->setObjectName(QStringLiteral("betaGroup"));
        box->setProperty(kGroupName, group.name);
        box->setFont(ui::interfaceFont(13));
        // Set before the signal is connected, so restoring a tick does not run updateButton on a
        // half-built list. A remembered name that matches no current group has no effect.
        box->setChecked(chosen.contains(group.name));
        connect(box, &QCheckBox::toggled, this, &TestFlightPanel::updateButton);
        groupsColumn_->addWidget(box);
        groupBoxes_ << box;
    }
    if (store_) {
        whatToTest_->setPlainText(store_->getText(kTextKey + choices->bundleId));
    }
    complianceRow_->setVisible(!choices->ipaAnswersCompliance);
    // The new boxes have no text until this call, which also ends in updateButton.
    retranslate();
}

DistributionPlan TestFlightPanel::plan() const {
    DistributionPlan chosen;
    for (const QCheckBox* box : groupBoxes_) {
        if (box->isChecked()) {
            chosen.betaGroups << box->property(kGroupName).toString();
        }
    }
    // Text of only spaces or line breaks trims to nothing and leaves whatToTest unset, so it does
    // not count as something to send.
    const QString text = whatToTest_->toPlainText().trimmed();
    if (!text.isEmpty()) {
        chosen.whatToTest = text;
    }
    // isVisibleTo asks whether the row is hidden within the panel; isVisible would also be false
    // while the panel or its window is not shown. With no answer picked the optional stays empty,
    // which differs from the false that No gives.
    if (complianceRow_->isVisibleTo(this) && (usesEncryption_->isChecked() || noEncryption_->isChecked())) {
        chosen.usesNonExemptEncryption = usesEncryption_->isChecked();
    }
    return chosen;
}

void TestFlightPanel::remember(const DistributionPlan& chosen) {
    const std::optional<TestFlightChoices>& choices = controller_.testFlightChoices();
    if (!store_ || !choices) {
        return;
    }
    store_->setText(kGroupsKey + choices->bundleId, chosen.betaGroups.join(QLatin1Char('\n')));
    // A missing text is written as an empty one, which replaces the text of the previous
    // distribution. The compliance answer is not stored.
    store_->setText(kTextKey + choices->bundleId, chosen.whatToTest.value_or(QString()));
}

// The button needs an answer when the question is shown, at least one group or some text, and an
// idle controller. One ticked group with the question unanswered keeps it disabled; picking No
// meets the condition, because an optional holding false still has a value.
void TestFlightPanel::updateButton() {
    const DistributionPlan chosen = plan();
    const bool answered = !complianceRow_->isVisibleTo(this) || chosen.usesNonExemptEncryption.has_value();
    const bool somethingToDo = !chosen.betaGroups.isEmpty() || chosen.whatToTest.has_value();
    distribute_->setEnabled(answered && somethingToDo && !controller_.busy() && !controller_.uploading());
}

void TestFlightPanel::retranslate() {
    title_->setText(translate("testflight_title"));
    title_->setToolTip(translate("testflight_groups"));
    whatToTestTitle_->setText(translate("testflight_what_to_test"));
    whatToTest_->setPlaceholderText(translate("testflight_what_to_test_tip"));
    complianceQuestion_->setText(translate("testflight_compliance_question"));
    usesEncryption_->setText(translate("testflight_yes"));
    noEncryption_->setText(translate("testflight_no"));
    distribute_->setText(translate("testflight_distribute"));
    distribute_->setToolTip(translate("testflight_hint"));
    const std::optional<TestFlightChoices>& choices = controller_.testFlightChoices();
    // Boxes and groups pair by position, as showChoices creates them in the same order. Checking
    // both bounds keeps the index valid should the two lists differ in length.
    for (qsizetype i = 0; choices && i < groupBoxes_.size() && i < choices->groups.size(); ++i) {
        const BetaGroupRecord& group = choices->groups[i];
        const char* kind = !group.internal   ? "testflight_group_external"
                           : group.allBuilds ? "testflight_group_internal_all"
                                             : "testflight_group_internal";
        // The two-argument arg fills both places in one pass, so a %2 inside a group's name stays
        // as it is; chained calls would replace it.
        groupBoxes_[i]->setText(QStringLiteral("%1 (%2)").arg(group.name, translate(kind)));
    }
    updateButton();
}
