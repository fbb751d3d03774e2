/*
 * Builds a fixed-height bar as one row: back button, leading picture, title, a stretch, then a
 * nested layout that receives the actions. The title is a label that can paint a shortened form
 * while text() still returns the whole title, and switching that mode also moves the row's free
 * width from the stretch to the title. The back button looks up the navigation stack around the
 * bar when clicked and sends it the request.
 */
#include "gui/ui/AppBar.h"

#include "gui/ui/Icons.h"
#include "gui/ui/NavigationStack.h"
#include "gui/ui/Theme.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace ui {

namespace {

// The title label; when eliding it keeps its whole text and draws what fits.
class TitleLabel final : public QLabel {
public:
    explicit TitleLabel(QWidget* parent)
        : QLabel(parent) {}

    // Ignored makes the layout disregard the text's own width, so a long title cannot force the
    // row wider. The layout has to be told of the new policy and the label repainted, hence both
    // calls.
    void setEliding(bool eliding) {
        eliding_ = eliding;
        setSizePolicy(eliding ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Preferred);
        updateGeometry();
        update();
    }
    QString shown() const {
        // Worked out from the present width on each call, so it follows a resize without any
        // stored state.
        return eliding_ ? fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()) : text();
    }
    QSize minimumSizeHint() const override {
        return eliding_ ? QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")),
                                QLabel::minimumSizeHint().height())
                        : QLabel::minimumSizeHint();
    }

protected:
    // While eliding, the text is drawn here in the palette's WindowText colour, which the AppBar
    // constructor sets; the label's own alignment has no effect in this mode.
    void paintEvent(QPaintEvent* event) override {
        if (!eliding_) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown());
    }

private:
    bool eliding_ = false;
};

} // namespace

AppBar::AppBar(QWidget* parent)
    : QFrame(parent)
    , back_(makeIconButton(QStringLiteral("arrow-back"), this))
    , leading_(new QLabel(this))
    , title_(new TitleLabel(this))
    , actions_(new QHBoxLayout) {
    setObjectName(QStringLiteral("appBar"));
    setFixedHeight(metric::appBarHeight);
    // The #appBar selector ties the border to this object name, so the child widgets do not get
    // one too.
    setStyleSheet(QStringLiteral("#appBar { background: %1; border: none; border-bottom: 1px solid %2; }")
                      .arg(colour::surface.name(), colour::border.name()));

    title_->setObjectName(QStringLiteral("appBarTitle"));
    title_->setFont(interfaceFont(18, QFont::DemiBold));
    QPalette titlePalette = title_->palette();
    titlePalette.setColor(QPalette::WindowText, colour::text);
    title_->setPalette(titlePalette);

    back_->setVisible(false);
    leading_->setFixedSize(30, 30);
    leading_->setVisible(false);
    connect(back_, &QToolButton::clicked, this, [this] {
        // Looked up at click time, since the bar is built before it is placed in a stack; outside
        // a stack the click does nothing.
        if (NavigationStack* stack = NavigationStack::of(this)) {
            stack->requestBack();
        }
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(metric::pagePadding - 4, 0, metric::pagePadding - 8, 0);
    row->setSpacing(6);
    row->addWidget(back_);
    row->addWidget(leading_);
    row->addSpacing(2);
    row->addWidget(title_);
    // Must stay directly after the title: setTitleElided() finds it as the title's index plus one
    // (title 3, stretch 4).
    row->addStretch(1);
    actions_->setSpacing(4);
    row->addLayout(actions_);
}

void AppBar::setTitle(const QString& title) {
    title_->setText(title);
}

QString AppBar::title() const {
    return title_->text();
}

void AppBar::setTitleElided(bool elided) {
    // The cast holds because the constructor makes title_ a TitleLabel; the header knows it only
    // as a QLabel.
    static_cast<TitleLabel*>(title_)->setEliding(elided);
    // The title then takes the free width; the actions stay at the right end.
    auto* row = static_cast<QHBoxLayout*>(layout());
    const int at = row->indexOf(title_);
    row->setStretch(at, elided ? 1 : 0);
    row->setStretch(at + 1, elided ? 0 : 1); // the spacer before the actions
}

QString AppBar::shownTitle() const {
    return static_cast<const TitleLabel*>(title_)->shown();
}

void AppBar::setBackButtonVisible(bool visible) {
    back_->setVisible(visible);
}

void AppBar::setLeadingIcon(const QIcon& icon) {
    leading_->setVisible(!icon.isNull());
    if (!icon.isNull()) {
        // Rendered for the current pixel ratio: at ratio 2 the 30 by 30 label asks for 60 by 60
        // device pixels.
        leading_->setPixmap(icon.pixmap(leading_->size(), devicePixelRatioF()));
    }
}

void AppBar::addAction(QWidget* action) {
    actions_->addWidget(action);
}

QToolButton* AppBar::makeIconButton(const QString& iconName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(icon(iconName, colour::textSecondary));
    button->setIconSize(QSize(22, 22));
    // The 20px radius in the style sheet is half of this side, which makes the hover background a
    // circle; change both together.
    button->setFixedSize(40, 40);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                       "QToolButton:hover { background: %1; }"
                       "QToolButton:pressed { background: %2; }")
            .arg(colour::primarySoft.name(), colour::primarySoft.darker(108).name()));
    return button;
}

} // namespace ui
