#pragma once

#include "core/delivery/ApplicationLookup.h"
#include "core/delivery/UploadSession.h"
#include "core/net/ServiceAddresses.h"
#include "core/workflow/UploadStatus.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class Clock;
class PasswordProtector;
class SettingsStore;
class Translations;

// The one owner of an upload: the session, the lookup result of the current run, the selected IPA,
// the visible status, the step log and the flags that lock the form. It orders the steps of a run
// and reports through signals; it knows no widget, so the home screen and the command line are two
// views of it.
class UploadController : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        ServiceAddresses addresses;
        SettingsStore* store = nullptr;         // credentials are loaded and remembered only with one
        PasswordProtector* protector = nullptr; // needed with a store
        Translations* catalogue = nullptr;      // the process-wide one when null
        Clock* clock = nullptr;                 // the system clock when null
        std::function<void()> setWindowTitle;   // called once by initialise, not waited for
    };

    explicit UploadController(Dependencies dependencies, QObject* parent = nullptr);
    ~UploadController() override;

    void initialise();
    QCoro::Task<> startUpload();
    QCoro::Task<> runUploadSequence();

    // Records a chosen or downloaded IPA: session fields, the selected path and the address.
    void recordIpa(const QString& path, std::optional<QString> address, std::int64_t size);
    // Reads the IPA facts of the recorded IPA and logs the outcome (parse success or failure).
    void readAndLogIpaFacts();
    // Downloads an IPA into the private temporary folder, selects it and reads it; false when the
    // download failed (nothing is recorded then).
    QCoro::Task<bool> ipaDownload(QString address);

    void appendStep(const QString& message);
    void clearSteps();
    void setStatus(const UploadStatus& status);
    void setBusy(bool busy);
    void showMessage(const QString& text);

    UploadSession& session() { return session_; }
    const UploadSession& session() const { return session_; }
    const std::optional<AppLookupResult>& lookupResult() const { return lookupResult_; }
    const UploadStatus& status() const { return status_; }
    bool busy() const { return busy_; }
    bool startupLoaded() const { return startupLoaded_; }
    bool clearLogOnNextStart() const { return clearLogOnNextStart_; }
    const std::optional<QString>& selectedIpaPath() const { return selectedIpaPath_; }
    const std::optional<QString>& ipaAddress() const { return ipaAddress_; }
    const QStringList& steps() const { return steps_; }
    const QString& appVersion() const { return appVersion_; }
    const ServiceAddresses& addresses() const { return dependencies_.addresses; }
    QString translate(const QString& key) const;
    const Translations* catalogue() const;

    // The time stamp and message as the step log shows one line: "HH:MM:SS message".
    static QString stepLine(const QDateTime& when, const QString& message);

Q_SIGNALS:
    void statusChanged(const UploadStatus& status);
    void busyChanged(bool busy);
    void stepAppended(const QString& line);
    void stepsCleared();
    // A snack bar on the home screen for the given milliseconds.
    void messageRequested(const QString& text, int milliseconds);
    void selectedIpaChanged();
    void startupLoadedChanged();
    // Asks the views to take the keyboard focus away from the form.
    void formFocusReleased();
    // A download's progress line, or other running work, changed nothing but the log.

private:
    QCoro::Task<> runSteps();
    void failBeforeTransfer(const QString& text);

    Dependencies dependencies_;
    Clock& clock_;
    UploadSession session_;
    std::optional<AppLookupResult> lookupResult_;
    QString appVersion_;
    bool startupLoaded_ = false;
    std::optional<QString> selectedIpaPath_;
    std::optional<QString> ipaAddress_;
    bool busy_ = false;
    bool clearLogOnNextStart_ = false;
    UploadStatus status_;
    QStringList steps_;
};
