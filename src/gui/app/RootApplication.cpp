/*
 * Assembles the running program and routes its signals. The constructor builds from the inside
 * out: catalogue, theme, home screen, the root page around it, then the window around that. Back
 * requests at the root go to the page, whose exit request closes the window, and closing is held
 * back by mayCloseWindow while an upload runs. The signing and settings screens are pushed onto
 * the window's navigation stack on request; the signing model is held here and not by its screen.
 */
#include "gui/app/RootApplication.h"

#include "core/platform/Clock.h"
#include "gui/app/DetachedTask.h"
#include "gui/app/MainWindow.h"
#include "gui/app/QtTranslations.h"
#include "gui/app/QuitDuringUploadDialog.h"
#include "gui/app/RootPage.h"
#include "gui/app/WindowTitle.h"
#include "gui/home/HomeScreen.h"
#include "gui/signing/SigningScreen.h"
#include "gui/signing/SigningScreenModel.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/NavigationStack.h"
#include "gui/ui/Theme.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Stands in for the settings screen until one is registered with setSettingsScreenFactory.
class PlaceholderSettingsScreen final : public QWidget {
public:
    explicit PlaceholderSettingsScreen(Translations& catalogue)
        : bar_(new ui::AppBar(this))
        , catalogue_(catalogue) {
        setObjectName(QStringLiteral("settingsScreen"));
        bar_->setBackButtonVisible(true);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(bar_);
        column->addStretch(1);
        connect(&catalogue_, &Translations::localeChanged, this, [this] { retranslate(); });
        retranslate();
    }

private:
    void retranslate() { bar_->setTitle(catalogue_.translate(QStringLiteral("settings"))); }

    ui::AppBar* bar_;
    Translations& catalogue_;
};

} // namespace

RootApplication::RootApplication(const Locale& locale, Dependencies dependencies)
    : dependencies_(std::move(dependencies))
    , catalogue_(dependencies_.addresses.supportMailbox, locale, dependencies_.store) {
    Translations::install(&catalogue_);
    qtTranslations_ = std::make_unique<QtTranslations>(catalogue_);
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        ui::applyTheme(*application);
    }

    HomeScreen::Dependencies home;
    home.controller.addresses = dependencies_.addresses;
    home.controller.store = dependencies_.store;
    home.controller.protector = dependencies_.protector;
    home.controller.clock = dependencies_.clock;
    // The lambda looks up window_ when it is called, because the window is created only further
    // down.
    home.controller.setWindowTitle = [this] { ::setWindowTitle(window_.get()); };
    home.catalogue = &catalogue_;
    home.files = dependencies_.files;
    home.downloadsFolder = dependencies_.downloadsFolder;
    home.toasts = dependencies_.toasts;
    home_ = new HomeScreen(std::move(home));

    Clock& clock = dependencies_.clock ? *dependencies_.clock : Clock::system();
    rootPage_ = new RootPage(home_, catalogue_, clock, dependencies_.toasts);
    window_ = std::make_unique<MainWindow>(rootPage_);

    connect(window_->navigation(), &ui::NavigationStack::rootBackRequested, rootPage_,
            &RootPage::handleBackRequest);
    // close() sends a close event, so leaving by a repeated back request is subject to the guard
    // set below as well.
    connect(rootPage_, &RootPage::exitRequested, window_.get(), &QWidget::close);
    window_->setCloseGuard([this] { return mayCloseWindow(); });
    connect(home_, &HomeScreen::settingsRequested, this, &RootApplication::openSettings);
    connect(home_, &HomeScreen::signingRequested, this, &RootApplication::openSigning);
    settingsFactory_ = [](RootApplication& root) -> QWidget* {
        return new PlaceholderSettingsScreen(root.catalogue());
    };
}

RootApplication::~RootApplication() {
    // Left to the reverse order of the members, signingModel_ would be destroyed before the
    // window, although a signing screen still on the stack was built with a reference to it.
    window_.reset();
    // Another catalogue may have been installed in the meantime; only our own is taken out.
    if (Translations::instance() == &catalogue_) {
        Translations::install(nullptr);
    }
}

// The user's answer arrives later, so the close at hand is refused and acceptance starts a new
// one. That second close comes through here again and succeeds only if the controller no longer
// reports an upload after cancel().
bool RootApplication::mayCloseWindow() {
    if (!home_->controller().uploading()) {
        return true;
    }
    // A further attempt to close while the question is open leaves that dialog in place instead of
    // adding a second.
    if (quitDialog_ == nullptr) {
        quitDialog_ = new QuitDuringUploadDialog(window_.get(), catalogue_);
        connect(quitDialog_, &ui::OverlayDialog::finished, this, [this](int result) {
            // Cleared before close() below, which re-enters mayCloseWindow and must not find the
            // finished dialog there.
            quitDialog_ = nullptr;
            if (result == ui::OverlayDialog::Accepted) {
                home_->controller().cancel();
                window_->close();
            }
        });
        quitDialog_->open();
    }
    return false;
}

void RootApplication::run() {
    window_->show();
}

ui::NavigationStack* RootApplication::navigation() const {
    return window_->navigation();
}

UploadController& RootApplication::controller() const {
    return home_->controller();
}

void RootApplication::openSigning() {
    ui::NavigationStack* stack = navigation();
    if (qobject_cast<SigningScreen*>(stack->top()) != nullptr) {
        return;
    }
    const ApiKeySignIn& key = controller().apiKey();
    // The model is kept while the key stays the same, and also while it is busy, since replacing
    // it would destroy it under its running work. If the key changes from A to B during a request,
    // the screen therefore opens with A's model; the next opening after the work has ended builds
    // one for B.
    if (!signingModel_ || (!signingModel_->busy() && !(signingModel_->key() == key))) {
        Clock& clock = dependencies_.clock ? *dependencies_.clock : Clock::system();
        signingModel_ = std::make_unique<SigningScreenModel>(catalogue_, dependencies_.addresses, key, clock);
    }
    stack->push(new SigningScreen(catalogue_, *signingModel_, *dependencies_.files));
    // Runs on each opening, with a reused model too, so the list is requested afresh. The model is
    // the context and no callback follows.
    runDetached(signingModel_->reload(), signingModel_.get(), {}, "signing list");
}

void RootApplication::openSettings() {
    ui::NavigationStack* stack = navigation();
    if (settingsScreen_ != nullptr && stack->top() == settingsScreen_) {
        return;
    }
    QWidget* screen = settingsFactory_(*this);
    settingsScreen_ = screen;
    // A newer settings screen may have taken the pointer over by the time this one dies, so it is
    // cleared only if it still names this one. The captured address is just compared, not
    // dereferenced.
    connect(screen, &QObject::destroyed, this, [this, screen] {
        if (settingsScreen_ == screen) {
            settingsScreen_ = nullptr;
        }
    });
    stack->push(screen);
}
