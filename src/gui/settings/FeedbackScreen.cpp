/*
 * Lets the user pick a category and type a description, then turns both into a mail address for
 * the launcher to open. The headings, options and text box sit in layouts, while the send button
 * floats over them and is placed by hand after each resize and each change of its text. The
 * wording is set in retranslate, which the constructor calls and the catalogue's locale signal
 * repeats.
 */
#include "gui/settings/FeedbackScreen.h"

#include "core/contact/FeedbackMail.h"
#include "core/i18n/Translations.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/ButtonText.h"
#include "gui/ui/Icons.h"
#include "gui/ui/SnackBar.h"
#include "gui/ui/Theme.h"

#include <QButtonGroup>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

constexpr int kSendGap = 36; // between the floating button and the screen's corner, inside the field

QLabel* heading(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(ui::interfaceFont(14, QFont::DemiBold));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ui::colour::textSecondary);
    label->setPalette(palette);
    return label;
}

// A radio option whose whole width takes the click, not only its circle and label.
class WideRadioButton final : public QRadioButton {
public:
    explicit WideRadioButton(QWidget* parent)
        : QRadioButton(parent) {}

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

QRadioButton* option(QWidget* parent) {
    auto* radio = new WideRadioButton(parent);
    radio->setFont(ui::interfaceFont(15));
    radio->setCursor(Qt::PointingHandCursor);
    radio->setMinimumHeight(36);
    QPalette palette = radio->palette();
    palette.setColor(QPalette::Highlight, ui::colour::primary);
    palette.setColor(QPalette::WindowText, ui::colour::text);
    radio->setPalette(palette);
    return radio;
}

} // namespace

FeedbackScreen::FeedbackScreen(Translations& catalogue, Launcher& launcher, QString mailbox, QWidget* parent)
    : QWidget(parent)
    , catalogue_(catalogue)
    , launcher_(launcher)
    , mailbox_(std::move(mailbox))
    , bar_(new ui::AppBar(this)) {
    setObjectName(QStringLiteral("feedbackScreen"));
    bar_->setBackButtonVisible(true);

    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(ui::metric::pagePadding, ui::metric::pagePadding, ui::metric::pagePadding,
                               ui::metric::pagePadding);
    column->setSpacing(10);
    categoryHeading_ = heading(body_);
    column->addWidget(categoryHeading_);

    auto* options = new QHBoxLayout;
    options->setSpacing(ui::metric::spacing);
    issue_ = option(body_);
    issue_->setObjectName(QStringLiteral("issueOption"));
    suggestion_ = option(body_);
    suggestion_->setObjectName(QStringLiteral("suggestionOption"));
    // Equal stretch gives each option half the row, and WideRadioButton makes that whole half
    // clickable.
    options->addWidget(issue_, 1);
    options->addWidget(suggestion_, 1);
    column->addLayout(options);
    options_ = new QButtonGroup(this);
    options_->addButton(issue_);
    options_->addButton(suggestion_);
    options_->setExclusive(true);
    // One option is checked from the start, and an exclusive group does not let a click clear it,
    // so category() can take "not issue" to mean suggestion.
    suggestion_->setChecked(true);

    column->addSpacing(6);
    descriptionHeading_ = heading(body_);
    column->addWidget(descriptionHeading_);
    description_ = new QPlainTextEdit(body_);
    description_->setObjectName(QStringLiteral("feedbackDescription"));
    description_->setFont(ui::interfaceFont(15));
    description_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Focus thickens the border from 1 to 2 pixels and cuts the padding from 8 and 10 to 7 and 9.
    // Border plus padding stays 9 and 11, so the text does not shift.
    description_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                       " padding: 8px 10px; selection-background-color: %4; }"
                       "QPlainTextEdit:hover { border-color: %2; }"
                       "QPlainTextEdit:focus { border: 2px solid %4; padding: 7px 9px; }")
            .arg(ui::colour::surface.name(), ui::colour::text.name(), ui::colour::borderStrong.name(),
                 ui::colour::primary.name()));
    column->addWidget(description_, 1);

    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);
    screen->addWidget(bar_);
    screen->addWidget(body_, 1);

    // A child of the screen that joins no layout: the text box keeps its full height and the
    // button lies over its lower corner.
    send_ = new QPushButton(this);
    send_->setObjectName(QStringLiteral("sendButton"));
    send_->setIcon(ui::icon(QStringLiteral("send"), ui::colour::surface));
    send_->setIconSize(QSize(20, 20));
    send_->setCursor(Qt::PointingHandCursor);
    send_->setFont(ui::interfaceFont(15, QFont::DemiBold));
    send_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %4; border: none; border-radius: 16px;"
                       " padding: 0 22px 0 18px; min-height: 52px; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:pressed { background: %3; }")
            .arg(ui::colour::primary.name(), ui::colour::primaryHover.name(),
                 ui::colour::primaryPressed.name(), ui::colour::surface.name()));
    // setGraphicsEffect hands the effect to the button, which holds one effect at a time and
    // deletes it with itself.
    auto* shadow = new QGraphicsDropShadowEffect(send_);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 60));
    send_->setGraphicsEffect(shadow);
    send_->raise();
    connect(send_, &QPushButton::clicked, this, &FeedbackScreen::send);
    // The screen's messages stand above the send button, which stays in sight.
    ui::SnackBar::setFloor(this, send_);

    // The screen follows a change of language by itself. catalogue_ and launcher_ are held as
    // references, so both must outlive it.
    connect(&catalogue_, &Translations::localeChanged, this, &FeedbackScreen::retranslate);
    retranslate();
}

// Returns the word in the current language, not a fixed key, so mailAddress receives the category
// as the catalogue words it for the user.
QString FeedbackScreen::category() const {
    return catalogue_.translate(issue_->isChecked() ? QStringLiteral("feedback_issue")
                                                    : QStringLiteral("feedback_suggestion"));
}

// Checking one option unchecks the other through the exclusive group.
void FeedbackScreen::setCategory(Category category) {
    (category == Category::Issue ? issue_ : suggestion_)->setChecked(true);
}

void FeedbackScreen::send() {
    // The address is built afresh from the current choices at each click. The description is
    // passed on even when empty, and it stays in the box whether or not the mail opens.
    const QString address = feedback::mailAddress(mailbox_, category(), description_->toPlainText());
    if (!feedback::openMail(launcher_, address)) {
        ui::SnackBar::show(this, catalogue_.translate(QStringLiteral("cannot_open_mail")),
                           ui::SnackBar::kDefaultMs);
    }
}

void FeedbackScreen::retranslate() {
    bar_->setTitle(catalogue_.translate(QStringLiteral("feedback_title")));
    categoryHeading_->setText(catalogue_.translate(QStringLiteral("feedback_category")));
    issue_->setText(ui::buttonText(catalogue_.translate(QStringLiteral("feedback_issue"))));
    suggestion_->setText(ui::buttonText(catalogue_.translate(QStringLiteral("feedback_suggestion"))));
    descriptionHeading_->setText(catalogue_.translate(QStringLiteral("feedback_desc")));
    description_->setPlaceholderText(catalogue_.translate(QStringLiteral("feedback_hint")));
    send_->setText(ui::buttonText(catalogue_.translate(QStringLiteral("feedback_send"))));
    // The new text can change the button's width, so it must be placed again to keep its gap to
    // the right edge.
    placeSendButton();
}

void FeedbackScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSendButton();
}

void FeedbackScreen::placeSendButton() {
    // The size comes first because the position depends on it. On a screen of 800 by 600, a button
    // of 120 by 52 lands at 644, 512: 800 - 120 - 36 and 600 - 52 - 36.
    send_->adjustSize();
    send_->move(width() - send_->width() - kSendGap, height() - send_->height() - kSendGap);
}
