/*
 * Builds the settings screen once and then rearranges the same widgets as the window changes
 * shape. The constructor assembles the scrolling column and its fixed footer, and retranslate()
 * fills in the catalogue's texts, at first and on each change of language. Resize and show events
 * lead to applyLayout(), which moves the brand block between the column and the left pane. A tap
 * on a row goes to a handler that pushes a further screen on the navigation stack or, for the
 * version row, runs an update check while the refresh icon turns.
 */
#include "gui/settings/SettingsScreen.h"

#include "core/i18n/Translations.h"
#include "core/platform/Clock.h"
#include "core/platform/Launcher.h"
#include "core/workflow/UploadController.h"
#include "gui/app/DetachedTask.h"
#include "gui/settings/FeedbackScreen.h"
#include "gui/settings/QrCodeView.h"
#include "gui/settings/SpinningIcon.h"
#include "gui/settings/UpdatePrompt.h"
#include "gui/settings/UploadOptionsScreen.h"
#include "gui/settings/WebPageScreen.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/ButtonText.h"
#include "gui/ui/DetailCell.h"
#include "gui/ui/NavigationStack.h"
#include "gui/ui/SnackBar.h"
#include "gui/ui/Theme.h"

#include "BrenlowVersion.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// In pixels. In a wider pane the column stops growing and stands centred.
constexpr int kColumnMaxWidth = 620;
// Tight enough that the QR code stays whole in the smallest window, in both orientations.
constexpr int kRowHeight = 42;
constexpr int kColumnSpacing = 6;
constexpr int kColumnPadding = 10;

// Each key is used twice, as the value given to a row in buildRows() and as the value its handler
// accepts. Both must use the same constant, or the tap does nothing.
const QString kUploadOptions = QStringLiteral("uploadOptions");
const QString kFeedback = QStringLiteral("feedback");
const QString kTerms = QStringLiteral("terms");
const QString kPrivacy = QStringLiteral("privacy");
const QString kCheckVersion = QStringLiteral("checkVersion");

// Makes a label with a fixed font and colour. The colour goes into the palette's WindowText role,
// which QLabel uses for its text.
QLabel* label(QWidget* parent, int pixelSize, QFont::Weight weight, const QColor& colour) {
    auto* text = new QLabel(parent);
    text->setFont(ui::interfaceFont(pixelSize, weight));
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, colour);
    text->setPalette(palette);
    return text;
}

// The product's icon at up to its full size, smaller when the screen is short of height: the QR code
// below it must stay whole on screen.
class BrandIcon final : public QLabel {
public:
    BrandIcon(int side, int minimumSide, QWidget* parent)
        : QLabel(parent)
        , side_(side)
        , minimumSide_(minimumSide) {
        // Preferred lets the layout shrink the icon below sizeHint(), down to minimumSizeHint().
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    // Replaces QLabel's own hint, which would follow the size of the pixmap instead of the wanted
    // side.
    QSize sizeHint() const override { return {side_, side_}; }
    QSize minimumSizeHint() const override { return {minimumSide_, minimumSide_}; }

protected:
    // Scales the full pixmap afresh at each paint, so repeated resizing does not degrade it. The
    // scaling is done in device pixels: a side of 96 at a ratio of 2 gives a 192-pixel picture,
    // which the ratio set on it brings back to 96 logical pixels. The centring counts on a square
    // picture.
    void paintEvent(QPaintEvent*) override {
        const int side = std::min(width(), height());
        const qreal ratio = devicePixelRatioF();
        QPixmap picture =
            pixmap().scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture.setDevicePixelRatio(ratio);
        QPainter painter(this);
        painter.drawPixmap(QPoint((width() - side) / 2, (height() - side) / 2), picture);
    }

private:
    int side_;
    int minimumSide_;
};

// A one-pixel divider painted as a plain background. The shape only decides which dimension is
// fixed; the frame itself is switched off so that the style draws nothing of its own.
QFrame* line(QWidget* parent, QFrame::Shape shape) {
    auto* divider = new QFrame(parent);
    divider->setFrameShape(QFrame::NoFrame);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(ui::colour::border.name()));
    if (shape == QFrame::HLine) {
        divider->setFixedHeight(1);
    } else {
        divider->setFixedWidth(1);
    }
    return divider;
}

} // namespace

// The catalogue, controller and launcher are dereferenced at once and must not be null; they must
// also outlive the screen, which keeps references to them. The clock may be null, and without an
// update prompt the version row does nothing when tapped.
SettingsScreen::SettingsScreen(Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , dependencies_(dependencies)
    , catalogue_(*dependencies.catalogue)
    , controller_(*dependencies.controller)
    , launcher_(*dependencies.launcher)
    , clock_(dependencies.clock ? *dependencies.clock : Clock::system()) {
    setObjectName(QStringLiteral("settingsScreen"));

    // The support contact has no widgets of its own here: it reaches the clipboard and the snack
    // bars through these callbacks. Those that show a message capture this screen, which owns the
    // contact.
    support::SupportContact::Views views;
    views.copyToClipboard = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    views.showSnackBar = [this](const QString& text, const QString& actionLabel,
                                std::function<void()> action) {
        ui::SnackBar::show(this, text, ui::SnackBar::kDefaultMs,
                           ui::SnackBar::Action{actionLabel, std::move(action)});
    };
    views.showMessage = [this](const QString& text) {
        ui::SnackBar::show(this, text, ui::SnackBar::kDefaultMs);
    };
    const ServiceAddresses& addresses = controller_.addresses();
    supportContact_ = std::make_unique<support::SupportContact>(launcher_, addresses.supportQQ,
                                                                addresses.qqDownloadPage, std::move(views));

    bar_ = new ui::AppBar(this);
    bar_->setBackButtonVisible(true);

    auto* bodyWidget = new QWidget(this);
    body_ = new QHBoxLayout(bodyWidget);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);

    leftPane_ = new QWidget(bodyWidget);
    leftPane_->setObjectName(QStringLiteral("settingsLeftPane"));
    // With the width hints ignored on both panes, only the stretch factors 1 and 2 share out the
    // width. In a body 1201 pixels wide the divider takes 1, the left pane 400 and the column 800,
    // whatever they contain.
    leftPane_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    leftLayout_ = new QVBoxLayout(leftPane_);
    // Two stretches with nothing between them yet: applyLayout() inserts the brand at index 1, so
    // it stands vertically centred.
    leftLayout_->addStretch(1);
    leftLayout_->addStretch(1);
    divider_ = line(bodyWidget, QFrame::VLine);
    divider_->setObjectName(QStringLiteral("settingsDivider"));
    // Has to come before the brand is placed below, because this call creates both brand_ and
    // scrollLayout_.
    column_ = buildColumn();
    column_->setParent(bodyWidget);
    column_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    body_->addWidget(leftPane_, 1);
    body_->addWidget(divider_);
    body_->addWidget(column_, 2);

    // Portrait until the window says otherwise.
    scrollLayout_->insertWidget(0, brand_);
    leftPane_->hide();
    divider_->hide();

    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);
    screen->addWidget(bar_);
    screen->addWidget(bodyWidget, 1);

    connect(&catalogue_, &Translations::localeChanged, this, &SettingsScreen::retranslate);
    // The builders leave the translated labels and titles empty, so this first call fills them. It
    // needs every widget to exist already.
    retranslate();
}

SettingsScreen::~SettingsScreen() = default;

QWidget* SettingsScreen::buildBrand() {
    // Created without a parent, since its place changes with the layout; the constructor puts it
    // into the scrolling column first.
    brand_ = new QWidget;
    brand_->setObjectName(QStringLiteral("settingsBrand"));
    auto* column = new QVBoxLayout(brand_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    icon_ = new BrandIcon(kIconSize, kSmallestIconSize, brand_);
    icon_->setObjectName(QStringLiteral("settingsIcon"));
    icon_->setPixmap(QPixmap(QStringLiteral(":/images/icon.png")));
    name_ = label(brand_, 22, QFont::DemiBold, ui::colour::text);
    name_->setObjectName(QStringLiteral("settingsProductName"));
    // The product name is not a catalogue text, so retranslate() leaves it alone.
    name_->setText(QString::fromLatin1(kBrenlowName));
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    column->addWidget(name_, 0, Qt::AlignHCenter);
    return brand_;
}

QWidget* SettingsScreen::buildRows() {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("settingsRows"));
    card->setStyleSheet(
        QStringLiteral("#settingsRows { background: %1; border: 1px solid %2; border-radius: %3px; }")
            .arg(ui::colour::surface.name(), ui::colour::border.name())
            .arg(ui::metric::radius + 2));
    auto* column = new QVBoxLayout(card);
    // One pixel on each side keeps the rows from covering the card's border.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    // The two arrays and rows_ share one index, and the header's accessors rely on the same order:
    // rows_[0] is the upload options row and rows_[4] the version row. A row that is moved or
    // added must change in all of these places.
    const std::array<QString, 5> values{kUploadOptions, kFeedback, kTerms, kPrivacy, kCheckVersion};
    const std::array<void (SettingsScreen::*)(const QVariant&), 5> handlers{
        &SettingsScreen::onUploadOptionsRow, &SettingsScreen::onFeedbackRow, &SettingsScreen::onTermsRow,
        &SettingsScreen::onPrivacyRow, &SettingsScreen::onVersionRow};
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        auto* row = new ui::DetailCell(card);
        row->setOutlined(false);
        row->setExpandTitle(true);
        row->setMinimumHeight(kRowHeight);
        row->setValue(values[i]);
        // The handler pointer is copied into the lambda because the local array is gone by the
        // time a row is tapped.
        row->setTapHandler(
            [this, handler = handlers[i]](const QVariant& value, QWidget*) { (this->*handler)(value); });
        rows_[i] = row;
        column->addWidget(row);
        // Dividers stand only between rows: five rows get four lines.
        if (i + 1 < rows_.size()) {
            column->addWidget(line(card, QFrame::HLine));
        }
    }

    // The version row: the version text, then the refresh icon that turns while a check runs.
    auto* trailing = new QWidget;
    // Lets a tap on the version text or the icon pass through to the row, which then starts the
    // check.
    trailing->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    version_ = label(trailing, 14, QFont::Normal, ui::colour::textSecondary);
    version_->setObjectName(QStringLiteral("versionText"));
    refresh_ = new SpinningIcon(QStringLiteral("rotate-right"), ui::colour::primary, trailing);
    refresh_->setObjectName(QStringLiteral("refreshIcon"));
    row->addStretch(1);
    row->addWidget(version_);
    row->addWidget(refresh_);
    // versionRow() reads rows_[4], so this must follow the loop that fills the array.
    versionRow()->setChild(trailing);
    return card;
}

// Stacks a scroll area, which takes all the spare height, above a footer that does not scroll. The
// caller sets the parent. The brand is created here too, but the constructor inserts it.
QWidget* SettingsScreen::buildColumn() {
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("settingsColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    scroll_ = new QScrollArea(column);
    scroll_->setObjectName(QStringLiteral("settingsScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so no horizontal scroll bar is needed and
    // only the height can overflow.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsScrollContent"));
    // The selectors name the two widgets, so the transparent background is not passed on to the
    // card and labels inside them.
    scroll_->setStyleSheet(
        QStringLiteral("#settingsScroll, #settingsScrollContent { background: transparent; }"));
    auto* centred = new QHBoxLayout(content);
    centred->setContentsMargins(ui::metric::pagePadding, kColumnPadding, ui::metric::pagePadding,
                                kColumnPadding);
    auto* inner = new QWidget(content);
    inner->setMaximumWidth(kColumnMaxWidth);
    centred->addWidget(inner);
    scrollLayout_ = new QVBoxLayout(inner);
    scrollLayout_->setContentsMargins(0, 0, 0, 0);
    scrollLayout_->setSpacing(kColumnSpacing);

    buildBrand();
    scrollLayout_->addWidget(buildRows());
    mobile_ = label(inner, 14, QFont::Normal, ui::colour::textSecondary);
    mobile_->setObjectName(QStringLiteral("mobileText"));
    mobile_->setAlignment(Qt::AlignCenter);
    scrollLayout_->addWidget(mobile_);
    // The QR code gives up height before anything else when the screen is short, down to the size at
    // which it still reads; the rest of the column is laid out so that this happens before it would
    // have to scroll.
    qr_ = new QrCodeView(inner);
    // The encoded form keeps the text in the code to ASCII, whatever characters the address
    // contains.
    qr_->setText(controller_.addresses().productSite.toString(QUrl::FullyEncoded));
    scrollLayout_->addWidget(qr_, 0, Qt::AlignHCenter);
    // Takes the height left over, so the widgets above stay together at the top.
    scrollLayout_->addStretch(1);
    scroll_->setWidget(content);
    layout->addWidget(scroll_, 1);

    auto* bottom = new QWidget(column);
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(ui::metric::pagePadding, ui::metric::spacing, ui::metric::pagePadding,
                                     ui::metric::spacing);
    bottomLayout->setSpacing(4);
    // This label does not come from the catalogue, and retranslate() does not touch it.
    support_ = new QPushButton(ui::buttonText(support::buttonLabel()), bottom);
    support_->setObjectName(QStringLiteral("supportButton"));
    ui::styleStateButton(support_, UploadState::normal);
    support_->setMinimumHeight(ui::metric::buttonHeight);
    support_->setMinimumWidth(220);
    connect(support_, &QPushButton::clicked, this, [this] { supportContact_->press(); });
    bottomLayout->addWidget(support_, 0, Qt::AlignHCenter);
    bottomLayout->addSpacing(4);
    copyright_ = label(bottom, 12, QFont::Normal, ui::colour::textSecondary);
    copyright_->setObjectName(QStringLiteral("copyrightLine"));
    disclaimer_ = label(bottom, 12, QFont::Normal, ui::colour::textSecondary);
    disclaimer_->setObjectName(QStringLiteral("disclaimerLine"));
    // Both lines wrap, so a long translation makes the footer taller instead of forcing the column
    // wider.
    for (QLabel* legal : {copyright_, disclaimer_}) {
        legal->setAlignment(Qt::AlignCenter);
        legal->setWordWrap(true);
        bottomLayout->addWidget(legal);
    }
    layout->addWidget(bottom);
    // Every message of this screen (the support contact's, the update check's) stands above the
    // support button and the legal lines, which stay in sight.
    bottom->setObjectName(QStringLiteral("settingsFooter"));
    ui::SnackBar::setFloor(this, bottom);
    return column;
}

// Runs from the constructor and on each localeChanged. It ends in rebuild(), so a change of
// language also halts a turning refresh icon.
void SettingsScreen::retranslate() {
    bar_->setTitle(catalogue_.translate(QStringLiteral("settings")));
    uploadOptionsRow()->setTitle(catalogue_.translate(QStringLiteral("upload_options")));
    feedbackRow()->setTitle(catalogue_.translate(QStringLiteral("feedback_title")));
    termsRow()->setTitle(catalogue_.translate(QStringLiteral("terms_of_service")));
    privacyRow()->setTitle(catalogue_.translate(QStringLiteral("privacy_policy")));
    versionRow()->setTitle(catalogue_.translate(QStringLiteral("current_version")));
    mobile_->setText(catalogue_.translate(QStringLiteral("download_mobile")));
    copyright_->setText(catalogue_.translate(QStringLiteral("copyright_notice")));
    disclaimer_->setText(catalogue_.translate(QStringLiteral("apple_disclaimer")));
    rebuild();
}

// Creates no widgets: it only puts the version text and the refresh icon back to their resting
// state. A delayed stop from an earlier check may still arrive afterwards; on an icon at rest it
// has no effect.
void SettingsScreen::rebuild() {
    version_->setText(controller_.appVersion());
    refresh_->stop();
}

void SettingsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
}

// The screen may have been created before it had its place in a window. By the time it is shown,
// window() gives the real one, so the proportions are checked again.
void SettingsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyLayout();
}

// Compares the sides of the whole window, not of this widget, whose height may be reduced by what
// surrounds it. A 900 by 600 window gives Landscape; a square one counts as Portrait.
void SettingsScreen::applyLayout() {
    const QSize size = window() != nullptr ? window()->size() : this->size();
    const Layout wanted = size.height() >= size.width() ? Layout::Portrait : Layout::Landscape;
    // layout_ starts as Portrait before anything was measured, so laidOut_ makes sure that the
    // first call goes through. After that, a resize that keeps the orientation ends here.
    if (laidOut_ && wanted == layout_) {
        return;
    }
    // The first call is not a change: a screen that opens in a wide window moves its brand but
    // skips rebuild(). Going from 900 by 600 to 600 by 900 later does both.
    const bool changed = laidOut_ && wanted != layout_;
    laidOut_ = true;
    layout_ = wanted;
    if (wanted == Layout::Portrait) {
        // On a first call in portrait the brand is not in this layout, and the removal does
        // nothing; the insertion then puts it at the top again.
        leftLayout_->removeWidget(brand_);
        scrollLayout_->insertWidget(0, brand_);
        leftPane_->hide();
        divider_->hide();
    } else {
        scrollLayout_->removeWidget(brand_);
        // setParent() hides a widget, which is why the brand needs its own show() below.
        brand_->setParent(leftPane_);
        leftLayout_->insertWidget(1, brand_);
        brand_->show();
        leftPane_->show();
        divider_->show();
    }
    if (changed) {
        rebuild();
    }
}

// Opens a page of the product site, given its path with a leading slash. When the screen stands in
// no navigation stack, nothing is created and the tap has no effect.
void SettingsScreen::openWebPage(const QString& path) {
    if (ui::NavigationStack* stack = ui::NavigationStack::of(this)) {
        stack->push(
            new WebPageScreen(joinPath(controller_.addresses().productSite, path), catalogue_, launcher_));
    }
}

void SettingsScreen::onUploadOptionsRow(const QVariant& value) {
    if (value.toString() != kUploadOptions) {
        return;
    }
    if (ui::NavigationStack* stack = ui::NavigationStack::of(this)) {
        stack->push(new UploadOptionsScreen(catalogue_, dependencies_.store));
    }
}

void SettingsScreen::onFeedbackRow(const QVariant& value) {
    if (value.toString() != kFeedback) {
        return;
    }
    if (ui::NavigationStack* stack = ui::NavigationStack::of(this)) {
        // The mailbox is read from the controller at the tap and handed over, so the feedback
        // screen does not need the controller.
        stack->push(new FeedbackScreen(catalogue_, launcher_, controller_.addresses().supportMailbox));
    }
}

void SettingsScreen::onTermsRow(const QVariant& value) {
    if (value.toString() == kTerms) {
        openWebPage(QStringLiteral("/terms.html"));
    }
}

void SettingsScreen::onPrivacyRow(const QVariant& value) {
    if (value.toString() == kPrivacy) {
        openWebPage(QStringLiteral("/privacy.html"));
    }
}

void SettingsScreen::onVersionRow(const QVariant& value) {
    // Both conditions are tested before the icon starts, since without a check nothing would be
    // scheduled to stop it.
    if (value.toString() != kCheckVersion || dependencies_.updates == nullptr) {
        return;
    }
    // A second tap leaves the rotation as it is but still runs another check. If the first check
    // ends after 1 s, the icon stops at 3 s, even when a second one begun at 0.5 s is not done.
    refresh_->start();
    // Every check stops the shared rotation 2 s after it has finished, whether or not another check
    // still runs; the screen may be gone by then, and with it the stop.
    runDetached(
        dependencies_.updates->check(true), this,
        [this] { clock_.singleShot(kSpinStopDelayMs, this, [this] { refresh_->stop(); }); }, "update check");
}
