/*
 * Ties the upload controller to the widgets of the main screen. Edits in the form go to the
 * controller, and its signals come back to refresh the form, the action area and the busy overlay,
 * so the controller holds the state and the widgets mirror it. The screen starts on a loading page
 * and moves to the form once the controller reports its start-up data. Uploads, downloads and
 * distribution run as detached coroutines; a new upload or IPA choice first passes through a
 * question when a wait for processing is running.
 */
#include "gui/home/HomeScreen.h"

#include "gui/home/IpaFindingsDialog.h"

#include "core/delivery/UploadSession.h"
#include "core/i18n/Translations.h"
#include "core/notify/ToastUtil.h"
#include "core/platform/Clock.h"
#include "core/prefs/SettingsStore.h"
#include "gui/app/DetachedTask.h"
#include "gui/home/ActionArea.h"
#include "gui/home/ApiKeyForm.h"
#include "gui/home/IpaSourceDialog.h"
#include "gui/home/LanguageMenu.h"
#include "gui/home/StepLogPanel.h"
#include "gui/home/TestFlightPanel.h"
#include "gui/ui/AppBar.h"
#include "gui/ui/DetailCell.h"
#include "gui/ui/ElidedButton.h"
#include "gui/ui/Icons.h"
#include "gui/ui/OutlinedTextField.h"
#include "gui/ui/ProgressRing.h"
#include "gui/ui/QuestionDialog.h"
#include "gui/ui/SnackBar.h"
#include "gui/ui/Theme.h"

#include <algorithm>

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Covers the form while a run holds it: it takes every pointer event, so nothing below can be used.
class BusyOverlay final : public QWidget {
public:
    explicit BusyOverlay(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("busyOverlay"));
        // Keeps mouse events from passing on to the parent form; the handlers below accept them as
        // well.
        setAttribute(Qt::WA_NoMousePropagation);
        setCursor(Qt::ForbiddenCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The form stays visible but washed out; the text sits on a dark pill in the middle.
        painter.setBrush(QColor(0xF3, 0xF5, 0xF9, 0xC0));
        // One pixel larger than the widget on each side, so a 400 x 200 overlay paints 402 x 202
        // and the softened edge is clipped away.
        painter.drawRoundedRect(QRectF(rect()).adjusted(-1, -1, 1, 1), ui::metric::radius + 2,
                                ui::metric::radius + 2);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }
};

} // namespace

HomeScreen::HomeScreen(Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , catalogue_(*dependencies.catalogue)
    , files_(*dependencies.files)
    , store_(dependencies.controller.store)
    , toasts_(dependencies.toasts)
    , clock_(dependencies.controller.clock ? *dependencies.controller.clock : Clock::system()) {
    setObjectName(QStringLiteral("homeScreen"));
    SettingsStore* store = store_;
    // Moves dependencies.controller away, so store_ and clock_ had to be read from it earlier, in
    // the initialiser list. The catalogue and files pointers are dereferenced there, so the caller
    // must set both; without a clock the system one is used.
    controller_ = std::make_unique<UploadController>(catalogue_, std::move(dependencies.controller));
    localSelection_ = std::make_unique<LocalIpaSelection>(
        *controller_, files_, catalogue_,
        LocalIpaSelection::Folders{store, std::move(dependencies.downloadsFolder)});

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildAppBar();
    column->addWidget(appBar_);

    body_ = new QStackedWidget(this);
    loading_ = new QWidget(body_);
    loading_->setObjectName(QStringLiteral("loadingView"));
    auto* centre = new QVBoxLayout(loading_);
    centre->addStretch(1);
    centre->addWidget(new ui::ProgressRing(loading_), 0, Qt::AlignCenter);
    centre->addStretch(1);
    body_->addWidget(loading_);

    content_ = new QWidget(body_);
    content_->setObjectName(QStringLiteral("formView"));
    auto* page = new QVBoxLayout(content_);
    page->setContentsMargins(ui::metric::pagePadding, ui::metric::pagePadding - 4, ui::metric::pagePadding,
                             ui::metric::pagePadding);
    page->setSpacing(ui::metric::spacing + 2);
    page->addWidget(buildForm());
    stepLog_ = new StepLogPanel(*controller_, content_);
    page->addWidget(stepLog_, 1);
    testFlight_ = new TestFlightPanel(*controller_, catalogue_, store, content_);
    page->addWidget(testFlight_);
    actionArea_ = new ActionArea(catalogue_, content_);
    page->addWidget(actionArea_);
    body_->addWidget(content_);
    body_->setCurrentWidget(loading_);
    column->addWidget(body_, 1);

    connect(controller_.get(), &UploadController::startupLoadedChanged, this, &HomeScreen::showLoaded);
    connect(controller_.get(), &UploadController::statusChanged, actionArea_, &ActionArea::setStatus);
    connect(controller_.get(), &UploadController::busyChanged, this, &HomeScreen::updateBusy);
    connect(controller_.get(), &UploadController::selectedIpaChanged, this, &HomeScreen::updateIpaButton);
    connect(controller_.get(), &UploadController::messageRequested, this,
            [this](const QString& text, int ms) { ui::SnackBar::show(this, text, ms); });
    // Every message of this screen stands above the action area: the start button stays in sight.
    ui::SnackBar::setFloor(this, actionArea_);
    connect(controller_.get(), &UploadController::formFocusReleased, this, [this] {
        appleId_->clearFocus();
        password_->clearFocus();
        apiKeyForm_->issuerField()->clearFocus();
        apiKeyForm_->keyIdField()->clearFocus();
    });
    connect(controller_.get(), &UploadController::ipaFindingsChanged, this, &HomeScreen::showIpaFindings);
    connect(actionArea_, &ActionArea::startRequested, this, &HomeScreen::startUpload);
    connect(testFlight_, &TestFlightPanel::distributeRequested, this, [this](const DistributionPlan& plan) {
        runDetached(distribute(plan), this, {}, "distribution");
    });
    // The wait for Apple's processing shows itself: how long it has waited, and a way to stop it.
    waitTicker_ = new QTimer(this);
    waitTicker_->setInterval(1000);
    connect(waitTicker_, &QTimer::timeout, this, &HomeScreen::showWaitingTime);
    // setWaiting puts the count back to 0, so the real time is written right after it; the ticker
    // would bring it only a second later.
    connect(controller_.get(), &UploadController::waitingChanged, this, [this](bool waiting) {
        actionArea_->setWaiting(waiting);
        if (waiting) {
            showWaitingTime();
            waitTicker_->start();
        } else {
            waitTicker_->stop();
        }
    });
    connect(controller_.get(), &UploadController::processingChanged, this, &HomeScreen::showWaitingTime);
    // Runs after the action area's own statusChanged slot, since Qt calls slots in the order they
    // were connected: the new status is in place before the time is refreshed.
    connect(controller_.get(), &UploadController::statusChanged, this, &HomeScreen::showWaitingTime);
    connect(actionArea_, &ActionArea::stopWaitingRequested, controller_.get(),
            &UploadController::stopWaiting);
    connect(&catalogue_, &Translations::localeChanged, this, &HomeScreen::retranslate);
    // The first texts are set here, after the widgets that retranslate touches have been built.
    retranslate();

    // The controller initialises right after the screen exists; until then only the indicator shows.
    QMetaObject::invokeMethod(controller_.get(), &UploadController::initialise, Qt::QueuedConnection);
}

HomeScreen::~HomeScreen() = default;

// Errors of the IPA check stopped the upload: the findings and their fixes stay in sight until
// closed. Warnings alone went to the step log and the upload went on.
void HomeScreen::showIpaFindings(const std::vector<validate::Finding>& findings) {
    // An empty list or one with warnings only opens nothing. The list from the signal decides just
    // this; the dialog is filled from controller_->findings().
    const bool refused = std::any_of(findings.begin(), findings.end(), [](const validate::Finding& f) {
        return f.severity == validate::Severity::error;
    });
    if (!refused) {
        return;
    }
    // Made at the first refusal and kept, so a later one refills the same dialog.
    if (!findingsDialog_) {
        findingsDialog_ = new IpaFindingsDialog(this, catalogue_);
    }
    findingsDialog_->setFindings(controller_->findings());
    findingsDialog_->open();
}

QString HomeScreen::translate(const char* key) const {
    return catalogue_.translate(QString::fromLatin1(key));
}

void HomeScreen::buildAppBar() {
    appBar_ = new ui::AppBar(this);
    appBar_->setLeadingIcon(ui::imageIcon(QStringLiteral(":/images/icon.svg")));
    languageMenu_ = new LanguageMenu(catalogue_, appBar_);
    appBar_->addAction(languageMenu_);
    signing_ = new QToolButton(appBar_);
    signing_->setObjectName(QStringLiteral("signingButton"));
    signing_->setCursor(Qt::PointingHandCursor);
    signing_->setAutoRaise(true);
    // Stays hidden until updateSigningButton finds the API key method chosen and its key filled
    // in.
    signing_->hide();
    connect(signing_, &QToolButton::clicked, this, &HomeScreen::signingRequested);
    appBar_->addAction(signing_);
    settings_ = ui::AppBar::makeIconButton(QStringLiteral("settings"), appBar_);
    settings_->setObjectName(QStringLiteral("settingsButton"));
    connect(settings_, &QToolButton::clicked, this, &HomeScreen::settingsRequested);
    appBar_->addAction(settings_);
}

// form_ holds two layers: formInputs_ with the rows, and the overlay above it. They are siblings,
// so updateBusy can disable the inputs while the overlay stays enabled and keeps taking the mouse.
QWidget* HomeScreen::buildForm() {
    form_ = new QWidget(content_);
    form_->setObjectName(QStringLiteral("formBlock"));
    formInputs_ = new QWidget(form_);
    auto* inputs = new QVBoxLayout(formInputs_);
    inputs->setContentsMargins(0, 0, 0, 0);
    inputs->setSpacing(ApiKeyForm::kRowSpacing);

    auto* choice = new QWidget;
    auto* choiceRow = new QHBoxLayout(choice);
    choiceRow->setContentsMargins(0, 0, 0, 0);
    appleIdOption_ = new QRadioButton(choice);
    appleIdOption_->setObjectName(QStringLiteral("appleIdOption"));
    apiKeyOption_ = new QRadioButton(choice);
    apiKeyOption_->setObjectName(QStringLiteral("apiKeyOption"));
    for (QRadioButton* option : {appleIdOption_, apiKeyOption_}) {
        option->setFont(ui::interfaceFont(14));
        choiceRow->addWidget(option);
    }
    choiceRow->addStretch(1);
    auto* options = new QButtonGroup(choice);
    options->addButton(appleIdOption_);
    options->addButton(apiKeyOption_);
    // Checked before toggled is connected below, so this default does not reach the controller. It
    // matches apiKeyForm_ being hidden at first.
    appleIdOption_->setChecked(true);
    signInCell_ = new ui::DetailCell(formInputs_);
    signInCell_->setChild(choice);

    appleId_ = new ui::OutlinedTextField;
    appleId_->setObjectName(QStringLiteral("appleIdField"));
    appleId_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    appleIdCell_ = new ui::DetailCell(formInputs_);
    appleIdCell_->setTitle(QStringLiteral("Apple ID"));
    appleIdCell_->setChild(appleId_);

    password_ = new ui::OutlinedTextField;
    password_->setObjectName(QStringLiteral("passwordField"));
    password_->setMasked(true);
    passwordCell_ = new ui::DetailCell(formInputs_);
    passwordCell_->setChild(password_);

    ipaButton_ = new ui::ElidedButton(formInputs_);
    ipaButton_->setObjectName(QStringLiteral("ipaButton"));
    ipaButton_->setIconSize(QSize(20, 20));
    ipaButton_->setMinimumHeight(ui::metric::buttonHeight + 4);

    apiKeyForm_ = new ApiKeyForm(catalogue_, files_, formInputs_);
    apiKeyForm_->hide();

    // The fields are tall (their labels float above them): the cells around them need little room.
    QList<ui::DetailCell*> cells{signInCell_, appleIdCell_, passwordCell_};
    cells += apiKeyForm_->cells();
    for (ui::DetailCell* cell : cells) {
        cell->setVerticalPadding(2);
        cell->setMinimumHeight(ui::metric::buttonHeight + 4);
    }

    inputs->addWidget(signInCell_);
    inputs->addWidget(appleIdCell_);
    inputs->addWidget(passwordCell_);
    inputs->addWidget(apiKeyForm_);
    inputs->addWidget(ipaButton_);

    auto* centred = new QVBoxLayout(form_);
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addWidget(formInputs_, 0, Qt::AlignVCenter);

    busyOverlay_ = new BusyOverlay(form_);
    busyText_ = new QLabel(busyOverlay_);
    busyText_->setObjectName(QStringLiteral("busyText"));
    busyText_->setAlignment(Qt::AlignCenter);
    busyText_->setFont(ui::interfaceFont(16, QFont::DemiBold));
    busyText_->setStyleSheet(
        QStringLiteral("color: #FFFFFF; background: rgba(22, 27, 36, 0.86); border-radius: 20px;"
                       " padding: 9px 22px;"));
    // Lets the mouse reach the overlay under the text, which shows the forbidden cursor and takes
    // the event.
    busyText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* overlayLayout = new QVBoxLayout(busyOverlay_);
    overlayLayout->addWidget(busyText_, 0, Qt::AlignCenter);
    busyOverlay_->hide();
    form_->installEventFilter(this);

    // The controller takes both texts together, so an edit of one field sends the current text of
    // the other too.
    const auto credentialsChanged = [this] {
        controller_->setCredentials(appleId_->text(), password_->text());
    };
    connect(appleId_, &QLineEdit::textChanged, this, credentialsChanged);
    connect(password_, &QLineEdit::textChanged, this, credentialsChanged);
    connect(ipaButton_, &QPushButton::clicked, this, [this] { openIpaSource(); });
    // One connection serves both directions, because the options exclude each other and
    // apiKeyOption_ toggles on each switch. The comparison keeps the controller from being told a
    // method it already has, as when showLoaded checks the option for the restored one.
    connect(apiKeyOption_, &QRadioButton::toggled, this, [this](bool apiKey) {
        const SignInMethod method = apiKey ? SignInMethod::apiKey : SignInMethod::appleId;
        if (method != controller_->signInMethod()) {
            controller_->setSignInMethod(method);
        }
        showSignInMethod(method);
    });
    // The key goes to the controller first: updateSigningButton reads it back from there.
    connect(apiKeyForm_, &ApiKeyForm::keyChanged, this, [this](const ApiKeySignIn& key) {
        controller_->setApiKey(key);
        updateSigningButton();
    });
    updateIpaButton();
    return form_;
}

// The overlay is in no layout, so it has to follow the form's size by hand. The event is passed
// on, and form_ handles its resize as usual.
bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == form_ && event->type() == QEvent::Resize) {
        busyOverlay_->setGeometry(form_->rect());
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* HomeScreen::body() const {
    return body_->currentWidget();
}

void HomeScreen::showLoaded() {
    if (!controller_->startupLoaded()) {
        return;
    }
    // The fields show what the session holds, e.g. the credentials restored at start-up.
    // Each field hands both texts to the controller as it changes: read both before either is set.
    const UploadSession& session = controller_->session();
    const QString appleId = session.appID.value_or(QString());
    const QString password = session.specificPassword.value_or(QString());
    // From empty fields, id a and password b reach the controller as (a, empty) and then (a, b),
    // so only the second call carries the full pair.
    appleId_->setText(appleId);
    password_->setText(password);
    apiKeyForm_->setKey(controller_->apiKey());
    const SignInMethod method = controller_->signInMethod();
    (method == SignInMethod::apiKey ? apiKeyOption_ : appleIdOption_)->setChecked(true);
    // toggled stays silent when the option was already checked, so the rows are switched here in
    // any case.
    showSignInMethod(method);
    actionArea_->setStatus(controller_->status());
    updateIpaButton();
    updateBusy(controller_->busy());
    body_->setCurrentWidget(content_);
    // However often startupLoadedChanged fires, firstFrameShown is emitted once.
    if (!firstFrameShown_) {
        firstFrameShown_ = true;
        // Queued: it runs once the event loop has the form on its way to the screen.
        QMetaObject::invokeMethod(this, &HomeScreen::firstFrameShown, Qt::QueuedConnection);
    }
}

QString HomeScreen::ipaCaption(const Translations& catalogue, const std::optional<QString>& selectedPath) {
    if (!selectedPath) {
        return catalogue.translate(QStringLiteral("select_ipa_file"));
    }
    // Takes what follows the last backslash: in C:\ipa\App.ipa it is at index 6, so mid(7) gives
    // App.ipa. Without a backslash lastIndexOf returns -1, and mid(0) keeps the whole path.
    const QString name = selectedPath->mid(selectedPath->lastIndexOf(QLatin1Char('\\')) + 1);
    return catalogue.translate(QStringLiteral("selected_ipa")) + QLatin1Char(' ') + name;
}

void HomeScreen::updateIpaButton() {
    const bool selected = controller_->selectedIpaPath().has_value();
    const UploadState look = selected ? UploadState::selected : UploadState::normal;
    ui::styleStateButton(ipaButton_, look);
    ipaButton_->setIcon(ui::icon(QStringLiteral("file-open"), ui::foregroundOf(look)));
    ipaButton_->setCaption(ipaCaption(catalogue_, controller_->selectedIpaPath()));
}

// Rows are hidden, not cleared, so switching back and forth keeps what was typed in each.
void HomeScreen::showSignInMethod(SignInMethod method) {
    const bool apiKey = method == SignInMethod::apiKey;
    appleIdCell_->setVisible(!apiKey);
    passwordCell_->setVisible(!apiKey);
    apiKeyForm_->setVisible(apiKey);
    updateSigningButton();
}

void HomeScreen::updateSigningButton() {
    const ApiKeySignIn& key = controller_->apiKey();
    // A key id and a key, as path or keyPem, are both needed; an issuer id only when the key is
    // not individual. Key id and path with an empty issuer id count as set if individual is true,
    // and as not set otherwise.
    const bool keySet = !key.keyId.isEmpty() && (key.individual || !key.issuerId.isEmpty()) &&
                        (!key.keyPath.isEmpty() || key.keyPem);
    signing_->setVisible(controller_->signInMethod() == SignInMethod::apiKey && keySet);
}

// Disabling the inputs shuts out the keyboard, the overlay the mouse. The overlay is sized and
// raised on each call, so it covers the inputs whatever happened to the form before.
void HomeScreen::updateBusy(bool busy) {
    formInputs_->setEnabled(!busy);
    busyOverlay_->setGeometry(form_->rect());
    busyOverlay_->setVisible(busy);
    busyOverlay_->raise();
}

void HomeScreen::retranslate() {
    appBar_->setTitle(translate("app_title"));
    signing_->setText(translate("signing_title"));
    passwordCell_->setTitle(translate("app-specific-password"));
    appleId_->setLabel(translate("apple_account_tip"));
    password_->setLabel(translate("app-specific-password_tip"));
    busyText_->setText(translate("processing_not_editable"));
    signInCell_->setTitle(translate("sign_in_method"));
    appleIdOption_->setText(translate("sign_in_apple_id"));
    apiKeyOption_->setText(translate("sign_in_api_key"));
    apiKeyForm_->retranslate();
    // Every title takes the width of the longest one, so the fields line up.
    QList<ui::DetailCell*> cells{signInCell_, appleIdCell_, passwordCell_};
    cells += apiKeyForm_->cells();
    // The first loop drops each old width and finds the largest hint, the second applies it: hints
    // of 80, 120 and 95 give 120 for all. Rows of the hidden sign-in method count too, so the
    // fields keep their place when the method changes.
    int titleWidth = 0;
    for (ui::DetailCell* cell : cells) {
        cell->setTitleWidth(0);
        titleWidth = std::max(titleWidth, cell->titleSizeHint());
    }
    for (ui::DetailCell* cell : cells) {
        cell->setTitleWidth(titleWidth);
    }
    updateIpaButton();
    actionArea_->retranslate();
    testFlight_->retranslate();
}

void HomeScreen::showWaitingTime() {
    if (controller_->waiting()) {
        // A clock set back during the wait would give a negative time: a start at 12:00:30 read at
        // 12:00:10 is -20, shown as 0.
        actionArea_->setWaited(std::max<qint64>(0, controller_->waitStartedAt().secsTo(clock_.now())));
    }
}

// Runs then at once when no wait is on, else only after the user agrees to stop it. It may
// therefore run long after this method has returned, so it must not capture locals by reference.
void HomeScreen::afterStoppingTheWait(std::function<void()> then) {
    if (!controller_->waiting()) {
        then();
        return;
    }
    auto* question = new ui::QuestionDialog(
        this, catalogue_, {"wait_running", "wait_running_tip", "keep_waiting", "stop_waiting"});
    question->setObjectName(QStringLiteral("stopWaitingQuestion"));
    connect(question, &ui::OverlayDialog::finished, this, [this, then = std::move(then)](int result) {
        if (result != ui::OverlayDialog::Accepted) {
            return;
        }
        // Stopped before then runs, so the new action does not start beside the old wait.
        controller_->stopWaiting();
        then();
    });
    question->open();
}

// Returns null when the question about the wait comes first; the source dialog may then open
// later, from the callback, and the caller gets no pointer to it.
IpaSourceDialog* HomeScreen::openIpaSource() {
    if (controller_->waiting()) {
        afterStoppingTheWait([this] { showIpaSource(); });
        return nullptr;
    }
    return showIpaSource();
}

IpaSourceDialog* HomeScreen::showIpaSource() {
    auto* dialog = new IpaSourceDialog(this, catalogue_);
    // With the dialog as context, the connection ends with the dialog that the lambda points to.
    connect(dialog, &IpaSourceDialog::localRequested, dialog,
            [this, dialog] { localSelection_->run(dialog); });
    // The result code is ignored and the choice decides. No choice starts nothing, and a type
    // other than url is left alone here, since the local path goes through localSelection_.
    connect(dialog, &ui::OverlayDialog::finished, this, [this, dialog](int) {
        if (const std::optional<IpaSourceChoice>& choice = dialog->choice();
            choice && choice->type == QLatin1String("url")) {
            startDownload(choice->url);
        }
    });
    dialog->open();
    return dialog;
}

void HomeScreen::startUpload() {
    afterStoppingTheWait([this] { runDetached(uploadThenWait(), this, {}, "upload"); });
}

// Runs up to three steps, each awaited before the next: the upload, the loading of TestFlight data
// for an API key, and the wait for processing. The last needs a successful upload, a store and a
// preference whose text is exactly true; if one of these is missing, the run ends with no toast.
QCoro::Task<> HomeScreen::uploadThenWait() {
    const RunOutcome outcome = co_await controller_->startUpload();
    // With an API key the build can go on to TestFlight: the panel offers the app's groups.
    if (outcome == RunOutcome::succeeded && controller_->signInMethod() == SignInMethod::apiKey) {
        co_await controller_->loadTestFlight();
    }
    if (outcome != RunOutcome::succeeded || !store_ ||
        store_->getText(QString::fromLatin1(kWaitForProcessingPreference)) != QLatin1String("true")) {
        co_return;
    }
    const WaitOutcome waited =
        co_await controller_->waitForProcessing(kProcessingPollInterval, kProcessingWaitLimit);
    // Either one of the three keys is set or the function returns, so translate below never gets
    // null.
    const char* key = nullptr;
    switch (waited) {
    case WaitOutcome::processed:
        key = "processing_complete";
        break;
    case WaitOutcome::failed:
        key = "processing_failed_toast";
        break;
    case WaitOutcome::timedOut:
        key = "processing_wait_timeout";
        break;
    default: // cancelled, or the state could not be read (the log says why)
        co_return;
    }
    // The toasts handed in at construction win over the installed instance; with neither, the
    // outcome passes without a message.
    if (ToastUtil* toasts = toasts_ ? toasts_ : ToastUtil::instance()) {
        toasts->show(translate(key));
    }
}

void HomeScreen::startDownload(const QString& address) {
    runDetached(controller_->downloadIpa(address), this, {}, "IPA download");
}

// The plan is taken by value, so the coroutine has its own copy and does not depend on the
// reference the signal passed.
QCoro::Task<> HomeScreen::distribute(DistributionPlan plan) {
    const WaitOutcome waited =
        co_await controller_->distribute(std::move(plan), kProcessingPollInterval, kProcessingWaitLimit);
    // An error without a running wait falls through and, not being processed, ends with no message
    // here.
    if (waited == WaitOutcome::error && controller_->waiting()) {
        // The wait that runs takes the plan up once Apple has processed the build.
        ui::SnackBar::show(this, translate("testflight_hint"), 3000);
        co_return;
    }
    const DistributionResult& result = controller_->distributionResult();
    // Processed alone is not enough: attempted must be set too, so no success is announced for a
    // distribution that was not tried. A failed one shows the failure text from the result as it
    // stands.
    if (waited == WaitOutcome::processed && result.attempted) {
        ui::SnackBar::show(this, result.failed() ? result.failure : translate("testflight_distributed"),
                           5000);
    }
}
