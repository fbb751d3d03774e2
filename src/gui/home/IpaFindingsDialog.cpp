/*
 * Turns a list of findings into rows of text and a summary line. The dialog keeps its own copy of
 * the findings, because the rows hold finished text that has to be built anew when the locale
 * changes. Both setFindings and the locale signal therefore end in retranslate, which rebuilds
 * everything from that copy.
 */
#include "gui/home/IpaFindingsDialog.h"

#include "core/i18n/Translations.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

IpaFindingsDialog::IpaFindingsDialog(QWidget* parent, const Translations& catalogue)
    : QDialog(parent)
    , catalogue_(catalogue)
    , summary_(new QLabel(this))
    , list_(new QListWidget(this))
    , close_(new QPushButton(this)) {
    setObjectName(QStringLiteral("ipaFindingsDialog"));
    list_->setObjectName(QStringLiteral("ipaFindingsList"));
    list_->setWordWrap(true);
    list_->setAlternatingRowColors(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    summary_->setWordWrap(true);
    close_->setObjectName(QStringLiteral("ipaFindingsClose"));
    resize(640, 420);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary_);
    layout->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    connect(&catalogue_, &Translations::localeChanged, this, &IpaFindingsDialog::retranslate);
    retranslate();
}

void IpaFindingsDialog::setFindings(const std::vector<validate::Finding>& findings) {
    findings_ = findings;
    retranslate();
}

void IpaFindingsDialog::retranslate() {
    const auto text = [this](const char* key) { return catalogue_.translate(QString::fromLatin1(key)); };
    setWindowTitle(text("validation_title"));
    close_->setText(text("cancel"));
    int errors = 0;
    // Emptied first, so that a second pass replaces the rows instead of appending to them.
    list_->clear();
    for (const validate::Finding& finding : findings_) {
        const bool error = finding.severity == validate::Severity::error;
        errors += error ? 1 : 0;
        // Passing list_ as parent appends the row and hands it over to the list. All six values go
        // into a single arg call, so a "%1" inside a path or message stays as it is.
        auto* item = new QListWidgetItem(QStringLiteral("%1  %2\n%3\n%4\n%5 %6")
                                             .arg(text(error ? "validation_error" : "validation_warning"),
                                                  finding.code, finding.message(&catalogue_), finding.path,
                                                  text("validation_fix"), finding.fix(&catalogue_)),
                                         list_);
        item->setForeground(error ? QColor(0xc6, 0x28, 0x28) : QColor(0x9a, 0x67, 0x00));
    }
    // Only errors are counted: two errors and three warnings give five rows and the number 2.
    summary_->setText(text("validation_failed").arg(errors));
}
