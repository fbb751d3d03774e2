#pragma once

#include "core/net/CancelHandle.h"
#include "core/net/ServiceAddresses.h"
#include "core/platform/InstallerPlatform.h"
#include "core/platform/InstallerTrust.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Launcher;
class Translations;

// A newer version as the update dialog offers it.
struct UpdateOffer {
    QString version;
    QString description;
    QString installerAddress; // this edition's installer; empty: Update Now opens the product site
    bool forced = false;
    QString sha256; // lower-case hex the installer must match; empty when the manifest gives none
};

// Compares the running version with the update host's manifest, and downloads and hands over the
// installer of a newer one. It knows no widget: results arrive as signals, and the screen that made
// it shows them (`message` as a 4-second snack bar, `offerUpdate` as the update dialog bound to an
// UpdateDialogState).
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        ServiceAddresses addresses;                                  // the update host and the product site
        QString currentVersion;                                      // the program's own version when empty
        Launcher* launcher = nullptr;                                // the system's launcher when null
        std::function<std::optional<QString>()> downloadsFolder;     // the platform's when empty
        std::function<TrustVerdict(const QString&)> verifyInstaller; // the platform's when empty
        std::function<QString(const QString&, const QUrl&)> markDownloaded; // the platform's when empty
        std::optional<InstallerPlatform> installer;                         // the platform's when empty
    };

    // (bytes received, bytes in total); the total is -1 when the answer has no length or is encoded.
    using DownloadProgress = std::function<void(qint64 received, qint64 total)>;

    UpdateChecker(const Translations& catalogue, Dependencies dependencies, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Runs the whole check and never fails: a newer version is offered through `offerUpdate`; with
    // showMessages on, "up to date" and failures come as `message`, with it off nothing else is
    // reported. Emits `checkFinished` at the end, whatever the outcome (right after an offer: the
    // check does not wait for the dialog). As it never throws, it may be started without awaiting it
    // (the home screen's silent check after its first frame).
    QCoro::Task<> check(bool showMessages = true);

    // Fetches the installer of the offer into the Downloads folder and hands it over: verified and
    // opened where the edition runs installers, shown in the file manager where it does not. Without
    // an installer address of this edition, or without the installer's SHA-256 in the manifest, it
    // opens the product site instead. The file is written under a ".part" name, checked against the
    // SHA-256, then given a name that nothing in the folder has yet ("Name (1).exe" when "Name.exe"
    // is taken: nothing of the user's is replaced), marked as coming from the Internet, and removed
    // again when the hand-over fails. Answers true when the installer (or the site) was handed over;
    // failures come as `message`, a cancelled download answers false silently. The progress callback
    // gets (received, total), total -1 when unknown.
    QCoro::Task<bool> downloadInstaller(UpdateOffer offer, DownloadProgress onProgress,
                                        net::CancelHandle* cancel);

    // Ends a running download started with the handle and says so (`download_cancelled`).
    void cancelDownload(net::CancelHandle& cancel);

    QUrl manifestAddress() const;
    QString translate(const QString& key) const;

Q_SIGNALS:
    void offerUpdate(const QString& version, const QString& description, const QString& installerAddress,
                     bool forced, const QString& sha256);
    void message(const QString& text);
    void checkFinished();

private:
    bool handOver(const QString& target);
    bool openProductSite();

    const Translations& catalogue_;
    Dependencies dependencies_;
    std::unique_ptr<Launcher> ownLauncher_;
    Launcher* launcher_;
    InstallerPlatform installer_;
};
