#pragma once

#include "core/workflow/UploadController.h"
#include "gui/home/LocalIpaSelection.h"

#include <QWidget>

#include <chrono>
#include <memory>

class ActionArea;
class ApiKeyForm;
class Clock;
class FileOpenDialog;
class IpaSourceDialog;
class LanguageMenu;
class QLabel;
class QRadioButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class SettingsStore;
class StepLogPanel;
class TestFlightPanel;
class ToastUtil;
class Translations;

namespace ui {
class AppBar;
class DetailCell;
class ElidedButton;
class OutlinedTextField;
} // namespace ui

// The screen the program opens on and the only place where an upload is prepared and watched: the
// app bar (title, language menu, settings), the form (Apple ID, app-specific password, IPA button),
// the step log and the action area. It creates the one UploadController and shows what the
// controller owns; the workflow itself lives in the controller.
class IpaFindingsDialog;

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        UploadController::Dependencies controller;
        Translations* catalogue = nullptr; // the one the controller uses too
        FileOpenDialog* files = nullptr;
        std::function<std::optional<QString>()> downloadsFolder; // the platform's when empty
        ToastUtil* toasts =
            nullptr; // the end of a wait for Apple's processing; the process-wide one when null
    };

    // How often and how long the home screen follows a build through Apple's processing after an
    // upload, when the preferences ask for it.
    static constexpr std::chrono::seconds kProcessingPollInterval{30};
    static constexpr std::chrono::minutes kProcessingWaitLimit{30};

    explicit HomeScreen(Dependencies dependencies, QWidget* parent = nullptr);
    ~HomeScreen() override;

    UploadController& controller() { return *controller_; }
    // The list of what the IPA check found, once it has refused an upload (null before).
    IpaFindingsDialog* ipaFindingsDialog() const { return findingsDialog_; }

    // The IPA button's caption: `select_ipa_file`, or `selected_ipa`, a blank and the part of the
    // selected path after its last backslash.
    static QString ipaCaption(const Translations& catalogue, const std::optional<QString>& selectedPath);

    // Opens the source dialog; its address branch downloads the IPA after it has closed. While a wait
    // for Apple's processing runs, asks first whether to stop it (and returns null).
    IpaSourceDialog* openIpaSource();

    ui::AppBar* appBar() const { return appBar_; }
    LanguageMenu* languageMenu() const { return languageMenu_; }
    QToolButton* settingsButton() const { return settings_; }
    QToolButton* signingButton() const { return signing_; }
    // The choice between the two ways to sign in, and the API key's rows.
    ui::DetailCell* signInCell() const { return signInCell_; }
    QRadioButton* appleIdOption() const { return appleIdOption_; }
    QRadioButton* apiKeyOption() const { return apiKeyOption_; }
    ApiKeyForm* apiKeyForm() const { return apiKeyForm_; }
    ui::DetailCell* appleIdCell() const { return appleIdCell_; }
    ui::DetailCell* passwordCell() const { return passwordCell_; }
    ui::OutlinedTextField* appleIdField() const { return appleId_; }
    ui::OutlinedTextField* passwordField() const { return password_; }
    ui::ElidedButton* ipaButton() const { return ipaButton_; }
    StepLogPanel* stepLog() const { return stepLog_; }
    ActionArea* actionArea() const { return actionArea_; }
    // After an API-key upload: the build's way to TestFlight (hidden until the app's groups are read).
    TestFlightPanel* testFlightPanel() const { return testFlight_; }
    QWidget* busyOverlay() const { return busyOverlay_; }
    QLabel* busyText() const { return busyText_; }
    // The body on show: the start-up progress indicator or the form.
    QWidget* body() const;
    QWidget* loadingView() const { return loading_; }
    QWidget* formView() const { return content_; }

    void retranslate();

Q_SIGNALS:
    // The settings button was pressed; the application decides what to push.
    void settingsRequested();
    // The certificates-and-profiles button was pressed (shown while an API key is filled in).
    void signingRequested();
    // Once, after the first frame that shows the form: the moment for the quiet update check.
    void firstFrameShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showIpaFindings(const std::vector<validate::Finding>& findings);
    IpaFindingsDialog* findingsDialog_ = nullptr;
    void buildAppBar();
    QWidget* buildForm();
    void showLoaded();
    void updateIpaButton();
    void showSignInMethod(SignInMethod method);
    void updateSigningButton();
    void updateBusy(bool busy);
    void startUpload();
    // Runs `then` at once, or, while a wait for Apple's processing runs, once the user has agreed to
    // stop it (the question keeps the wait going otherwise).
    void afterStoppingTheWait(std::function<void()> then);
    void showWaitingTime();
    IpaSourceDialog* showIpaSource();
    // The upload, then, when the preferences ask for it, the wait for Apple's processing, whose end is
    // a notification.
    QCoro::Task<> uploadThenWait();
    void startDownload(const QString& address);
    // The build of the last upload to TestFlight as the panel chose; the end is a message.
    QCoro::Task<> distribute(DistributionPlan plan);
    QString translate(const char* key) const;

    Translations& catalogue_;
    FileOpenDialog& files_;
    SettingsStore* store_;
    ToastUtil* toasts_;
    Clock& clock_;
    std::unique_ptr<UploadController> controller_;
    std::unique_ptr<LocalIpaSelection> localSelection_;

    ui::AppBar* appBar_ = nullptr;
    LanguageMenu* languageMenu_ = nullptr;
    QToolButton* settings_ = nullptr;
    QToolButton* signing_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* form_ = nullptr;
    QWidget* formInputs_ = nullptr;
    ui::DetailCell* signInCell_ = nullptr;
    QRadioButton* appleIdOption_ = nullptr;
    QRadioButton* apiKeyOption_ = nullptr;
    ApiKeyForm* apiKeyForm_ = nullptr;
    ui::DetailCell* appleIdCell_ = nullptr;
    ui::DetailCell* passwordCell_ = nullptr;
    ui::OutlinedTextField* appleId_ = nullptr;
    ui::OutlinedTextField* password_ = nullptr;
    ui::ElidedButton* ipaButton_ = nullptr;
    QWidget* busyOverlay_ = nullptr;
    QLabel* busyText_ = nullptr;
    StepLogPanel* stepLog_ = nullptr;
    ActionArea* actionArea_ = nullptr;
    TestFlightPanel* testFlight_ = nullptr;
    QTimer* waitTicker_ = nullptr;
    bool firstFrameShown_ = false;
};
