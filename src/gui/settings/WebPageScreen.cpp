/*
 * Shows one web address in a stack of three pages: a progress ring, the web view and a failure
 * page. The constructor builds the ring and the failure page and queues startBrowser(), which
 * checks the address, creates the view and connects its signals to setPhase() and takeTitle(). The
 * phase moves from Starting to Showing or Failed, and Failed is final: later phase changes and
 * titles are ignored. prepareWindow() stands apart from this and has to run before the window's
 * native handle exists.
 */
#include "gui/settings/WebPageScreen.h"

#include "core/i18n/Translations.h"
#include "core/platform/EmbeddedBrowser.h"
#include "core/platform/Launcher.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/ButtonText.h"
#include "gui/ui/ProgressRing.h"
#include "gui/ui/SnackBar.h"
#include "gui/ui/Theme.h"

#include <QLabel>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// What the engine reports as the title of a page that has none: its address in one of its forms, or
// for its own error page the host.
bool isAddressStandIn(const QString& title, const QUrl& address) {
    // RemoveScheme leaves text such as "//host/path", and mid(2) cuts the two slashes to give
    // "host/path". The last form also drops a user name and password.
    return title == address.host() || title == address.toString() || title == address.toDisplayString() ||
           title == address.toString(QUrl::RemoveScheme).mid(2) ||
           title == address.toString(QUrl::RemoveScheme | QUrl::RemoveUserInfo).mid(2);
}

} // namespace

WebPageScreen::WebPageScreen(QUrl address, Translations& catalogue, Launcher& launcher, QWidget* parent)
    : QWidget(parent)
    , address_(std::move(address))
    , catalogue_(catalogue)
    , launcher_(launcher)
    , bar_(new ui::AppBar(this))
    , body_(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("webPageScreen"));
    bar_->setBackButtonVisible(true);
    bar_->setTitleElided(true);
    bar_->setTitle(loadingTitle());

    starting_ = new QWidget(body_);
    auto* centre = new QVBoxLayout(starting_);
    centre->addStretch(1);
    centre->addWidget(new ui::ProgressRing(starting_), 0, Qt::AlignCenter);
    centre->addStretch(1);
    // The first page added to a QStackedWidget becomes the current one, so the ring shows without
    // any further call.
    body_->addWidget(starting_);

    failed_ = new QWidget(body_);
    failed_->setObjectName(QStringLiteral("pageFailure"));
    auto* failedColumn = new QVBoxLayout(failed_);
    failedColumn->setContentsMargins(ui::metric::pagePadding * 2, 0, ui::metric::pagePadding * 2, 0);
    failedColumn->setSpacing(10);
    failure_ = new QLabel(failed_);
    failure_->setObjectName(QStringLiteral("pageFailureMessage"));
    failure_->setTextFormat(Qt::PlainText);
    failure_->setFont(ui::interfaceFont(16, QFont::DemiBold));
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setWordWrap(true);
    // toDisplayString() leaves out a password contained in the address.
    failedAddress_ = new QLabel(address_.toDisplayString(), failed_);
    failedAddress_->setTextFormat(Qt::PlainText);
    failedAddress_->setFont(ui::interfaceFont(13));
    failedAddress_->setAlignment(Qt::AlignCenter);
    failedAddress_->setWordWrap(true);
    failedAddress_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // One palette copy serves both quiet labels, the address here and the reason below.
    QPalette quiet = failedAddress_->palette();
    quiet.setColor(QPalette::WindowText, ui::colour::textSecondary);
    failedAddress_->setPalette(quiet);
    reason_ = new QLabel(failed_);
    reason_->setObjectName(QStringLiteral("pageFailureReason"));
    reason_->setTextFormat(Qt::PlainText);
    reason_->setFont(ui::interfaceFont(12));
    reason_->setAlignment(Qt::AlignCenter);
    reason_->setWordWrap(true);
    reason_->setPalette(quiet);
    // Stays hidden unless startBrowser() has an obstacle to name; other failures show only the
    // message and the address.
    reason_->hide();
    openInBrowser_ = new QPushButton(failed_);
    openInBrowser_->setObjectName(QStringLiteral("openInBrowserButton"));
    ui::styleStateButton(openInBrowser_, UploadState::normal);
    openInBrowser_->setMinimumWidth(220);
    failedColumn->addStretch(1);
    failedColumn->addWidget(failure_);
    failedColumn->addWidget(failedAddress_);
    failedColumn->addWidget(reason_);
    failedColumn->addSpacing(10);
    failedColumn->addWidget(openInBrowser_, 0, Qt::AlignCenter);
    failedColumn->addStretch(1);
    body_->addWidget(failed_);
    connect(openInBrowser_, &QPushButton::clicked, this, &WebPageScreen::openInBrowser);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar_);
    column->addWidget(body_, 1);

    connect(&catalogue_, &Translations::localeChanged, this, &WebPageScreen::retranslate);
    retranslate();

    // The browser comes up once the screen is on its way to the window: the ring shows meanwhile.
    QMetaObject::invokeMethod(this, &WebPageScreen::startBrowser, Qt::QueuedConnection);
}

WebPageScreen::~WebPageScreen() = default;

QString WebPageScreen::loadingTitle() {
    return QStringLiteral("加载中...");
}

bool WebPageScreen::prepareWindow(QWidget* window) {
    // Returns false when the browser has an obstacle, or when the native window already exists and
    // it is too late to choose its surface.
    if (embeddedBrowserObstacle() || window->testAttribute(Qt::WA_WState_Created)) {
        return false;
    }
    // The probe lives only for this if statement, so the test context is gone before the real
    // surface is made.
    if (QOpenGLContext probe; !probe.create()) {
        return false; // no OpenGL here (e.g. offscreen): the web view draws without it, nothing to ready
    }
    // An OpenGL child from the start gives the window the surface the web view needs; it is never shown.
    auto* surface = new QOpenGLWidget(window);
    surface->setObjectName(QStringLiteral("webViewSurface"));
    surface->setFixedSize(0, 0);
    surface->hide();
    return true;
}

// The bar's title is left out on purpose of its content: it is either the fixed loading text or
// the page's own title, and neither comes from the catalogue.
void WebPageScreen::retranslate() {
    failure_->setText(catalogue_.translate(QStringLiteral("page_load_failed")));
    openInBrowser_->setText(ui::buttonText(catalogue_.translate(QStringLiteral("open_in_browser"))));
}

void WebPageScreen::startBrowser() {
    // An address without a scheme cannot be loaded, so it fails before a view is created and
    // without a reason text.
    if (!address_.isValid() || address_.isRelative()) {
        setPhase(Phase::Failed);
        return;
    }
    // On this path view_ stays null, which is why setPhase() and takeTitle() test it before use.
    if (const std::optional<QString> obstacle = embeddedBrowserObstacle()) {
        reason_->setText(*obstacle);
        reason_->show();
        setPhase(Phase::Failed);
        return;
    }
    view_ = new QWebEngineView(body_);
    view_->setObjectName(QStringLiteral("webView"));
    // Adding the view does not make it current; the ring stays in front until
    // setPhase(Phase::Showing).
    body_->addWidget(view_);
    connect(view_, &QWebEngineView::titleChanged, this, &WebPageScreen::takeTitle);
    connect(view_, &QWebEngineView::loadStarted, this, [this] {
        // Later loads, such as a link followed inside the page, emit this signal again and must
        // not count as a fresh start.
        if (phase_ == Phase::Starting) {
            setPhase(Phase::Showing);
        }
    });
    // A failed load is known before the engine puts up its own error page and names it after the host.
    connect(view_->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& loading) {
                if (loading.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                    setPhase(Phase::Failed);
                }
            });
    connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) {
        // A false result fails the screen even when a page was already showing. For a load that
        // loadingChanged has already reported, this second call changes nothing.
        if (!ok) {
            setPhase(Phase::Failed);
        } else if (phase_ == Phase::Starting) {
            setPhase(Phase::Showing);
        }
    });
    // A renderer that never starts or dies leaves an empty view behind: say so instead.
    connect(view_, &QWebEngineView::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                // A renderer that ends normally is not treated as a failure.
                if (status != QWebEnginePage::NormalTerminationStatus) {
                    setPhase(Phase::Failed);
                }
            });
    // The site answers in the interface language where it can.
    view_->page()->profile()->setHttpAcceptLanguage(catalogue_.languageCode() == QLatin1String("zh")
                                                        ? QStringLiteral("zh-CN,zh;q=0.9,en;q=0.5")
                                                        : QStringLiteral("en-US,en;q=0.9"));
    // Comes last so that the connections and the Accept-Language header are in place for the first
    // request. The header is chosen once, here; retranslate() does not change it.
    view_->load(address_);
}

void WebPageScreen::setPhase(Phase phase) {
    // One failure can be reported by several signals; the first one wins and phaseChanged is
    // emitted once. Nothing leads out of Failed.
    if (phase_ == phase || phase_ == Phase::Failed) {
        return;
    }
    // Stored before view_->stop() below, so a signal raised by stopping finds the screen already
    // failed and is ignored.
    phase_ = phase;
    // Showing is requested only from the view's own signals, so view_ is not null in that case.
    // Starting is the initial value and is never passed in.
    body_->setCurrentWidget(phase == Phase::Showing ? static_cast<QWidget*>(view_) : failed_);
    if (phase == Phase::Failed) {
        if (view_ != nullptr) {
            view_->stop();
        }
        // Whatever was reported belonged to a page that is not shown.
        pageTitle_.clear();
        // The loading text also replaces a real title the page may have set before it failed.
        bar_->setTitle(loadingTitle());
    }
    // Emitted last, so listeners see the new phase, page and title together.
    Q_EMIT phaseChanged(phase);
}

void WebPageScreen::takeTitle(const QString& title) {
    // After a failure the engine may still name its own error page.
    if (phase_ == Phase::Failed || title.trimmed().isEmpty() || isAddressStandIn(title, address_) ||
        (view_ != nullptr && isAddressStandIn(title, view_->url()))) {
        // The title is compared with the requested address and with the view's current one, since
        // the two differ after a redirect. A rejected title leaves the bar as it was.
        return;
    }
    pageTitle_ = title;
    bar_->setTitle(title);
    Q_EMIT pageTitleChanged(title);
}

void WebPageScreen::openInBrowser() {
    // Opens the address the screen was given, not the one the view may have moved on to.
    const LaunchOutcome outcome = launcher_.openAddress(address_);
    if (!outcome.done) {
        ui::SnackBar::show(this, outcome.message, ui::SnackBar::kDefaultMs);
    }
}
