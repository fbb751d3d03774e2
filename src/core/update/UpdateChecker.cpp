#include "core/update/UpdateChecker.h"

#include "core/net/HttpClient.h"

#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/platform/FileDigest.h"
#include "core/platform/FileMove.h"
#include "core/platform/Folders.h"
#include "core/platform/Launcher.h"
#include "core/update/UpdateManifest.h"

#include "BrenlowVersion.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>

namespace {

// A failure whose text is shown as it is.
class CheckFailure : public Error {
public:
    explicit CheckFailure(const QString& text)
        : Error(text) {}
};

// Whether anything stands at the path: a file, a folder, or a link (also one that leads nowhere).
bool taken(const QString& path) {
    const QFileInfo entry(path);
    return entry.exists() || entry.isSymLink();
}

// "Name.exe", then "Name (1).exe", "Name (2).exe", ...: the extension stays last so that the file
// opens as what it is.
QString numbered(const QString& name, const QString& extension, int number) {
    if (number == 0) {
        return name;
    }
    const QString stem = name.left(name.size() - extension.size());
    return stem + QStringLiteral(" (%1)").arg(number) + name.right(extension.size());
}

constexpr int maxNumber = 99;
const QString partSuffix = QStringLiteral(".part");

// The installer comes over https. Plain http is let through only in the sandbox flavour, and only to
// this machine, where the demo's own sandbox serves it.
bool installerAddressAllowed(const QUrl& address) {
    if (address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        return true;
    }
#ifdef BRENLOW_SANDBOX_SERVICES
    const QString host = address.host();
    const QHostAddress ip(host);
    return address.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 &&
           (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
            (!ip.isNull() && ip.isLoopback()));
#else
    return false;
#endif
}

// The address as it may be shown and recorded: without user info, query or fragment.
QUrl withoutSecrets(const QUrl& address) {
    return address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace

UpdateChecker::UpdateChecker(const Translations& catalogue, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , catalogue_(catalogue)
    , dependencies_(std::move(dependencies))
    , launcher_(dependencies_.launcher)
    , installer_(dependencies_.installer ? *dependencies_.installer : installerPlatform()) {
    if (!launcher_) {
        ownLauncher_ = createLauncher();
        launcher_ = ownLauncher_.get();
    }
    if (dependencies_.currentVersion.isEmpty()) {
        dependencies_.currentVersion = QString::fromLatin1(kBrenlowVersion);
    }
    if (!dependencies_.downloadsFolder) {
        dependencies_.downloadsFolder = downloadsFolder;
    }
    if (!dependencies_.verifyInstaller) {
        dependencies_.verifyInstaller = verifyInstallerSignature;
    }
    if (!dependencies_.markDownloaded) {
        dependencies_.markDownloaded = markDownloadedFromInternet;
    }
}

UpdateChecker::~UpdateChecker() = default;

QString UpdateChecker::translate(const QString& key) const {
    return catalogue_.translate(key);
}

QUrl UpdateChecker::manifestAddress() const {
    return joinPath(dependencies_.addresses.updateHost, QStringLiteral("/uploader/version.json"));
}

QCoro::Task<> UpdateChecker::check(bool showMessages) {
    const QPointer<UpdateChecker> self(this);
    const QString current = dependencies_.currentVersion;
    net::HttpResponse response;
    std::optional<QString> failure;
    try {
        net::HttpRequest request;
        request.url = manifestAddress();
        request.httpsOnly = true;
        const net::HttpClient http;
        response = co_await http.send(std::move(request));
    } catch (const net::HttpBadResponseError& e) {
        failure = translate(QStringLiteral("request_failed")) + QString::number(e.status());
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) {
        co_return;
    }
    try {
        Json manifestJson;
        if (!failure && response.status != 200) {
            failure = translate(QStringLiteral("request_failed")) + QString::number(response.status);
        }
        if (!failure) {
            if (std::optional<Json> decoded = parseJsonAnswer(response.rawBody)) {
                manifestJson = std::move(*decoded);
            } else {
                failure = FormatError(QStringLiteral("the update manifest is not JSON")).text();
            }
        }
        if (failure) {
            throw CheckFailure(translate(QStringLiteral("network_request_error")) + *failure);
        }
        const UpdateManifest manifest = parseUpdateManifest(manifestJson);
        if (isNewerVersion(current, manifest.version)) {
            const UpdateAsset asset =
                manifest.assetFor(installer_.assetPlatform, installer_.assetFormat, installer_.manifestKey);
            Q_EMIT offerUpdate(manifest.version, manifest.description, asset.url, manifest.forceUpdate,
                               asset.sha256);
        } else if (showMessages) {
            Q_EMIT message(translate(QStringLiteral("current_is_latest")));
        }
    } catch (const std::exception& e) {
        if (showMessages) {
            Q_EMIT message(translate(QStringLiteral("check_update_error")) + errorText(e));
        }
    }
    if (self) {
        Q_EMIT checkFinished();
    }
}

QCoro::Task<bool> UpdateChecker::downloadInstaller(UpdateOffer offer, DownloadProgress onProgress,
                                                   net::CancelHandle* cancel) {
    // An installer whose checksum the manifest does not publish is never handed over: the user gets
    // the product site instead.
    if (offer.installerAddress.isEmpty() || offer.sha256.isEmpty()) {
        co_return openProductSite();
    }
    const std::optional<QString> folder = dependencies_.downloadsFolder();
    if (!folder) {
        Q_EMIT message(translate(QStringLiteral("cannot_get_download_dir")));
        co_return false;
    }
    const QUrl address(offer.installerAddress, QUrl::StrictMode);
    if (!installerAddressAllowed(address)) {
        const net::HttpRequestError refused(
            QStringLiteral("refusing a plain connection to %1: https is required")
                .arg(withoutSecrets(address).toDisplayString()));
        Q_EMIT message(translate(QStringLiteral("download_failed_error")) + refused.text());
        co_return false;
    }
    const QString extension = installer_.fileExtension;
    const QString name = installerFileName(address, offer.version, extension);
    const auto inFolder = [&](int number) {
        return *folder + QLatin1Char('/') + numbered(name, extension, number);
    };
    int number = 0;
    while (number <= maxNumber && (taken(inFolder(number)) || taken(inFolder(number) + partSuffix))) {
        ++number;
    }
    if (number > maxNumber) {
        Q_EMIT message(
            translate(QStringLiteral("download_failed_error")) +
            FileSystemError(QStringLiteral("Cannot create file, path = '%1'").arg(inFolder(0))).text());
        co_return false;
    }
    // Until it is complete and checked, the file has a name no installer has: a crash or a power cut
    // leaves a ".part" file, never a truncated installer under the name the user would open.
    const QString part = inFolder(number) + partSuffix;

    const QPointer<UpdateChecker> self(this);
    std::optional<QString> failure;
    bool cancelled = false;
    try {
        net::DownloadRequest request;
        request.url = address;
        request.targetPath = part;
        request.onProgress = std::move(onProgress);
        request.httpsOnly = true;
        const net::HttpClient http(cancel);
        co_await http.download(std::move(request));
    } catch (const net::CancelledError&) {
        cancelled = true;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self || cancelled) {
        co_return false;
    }
    if (failure) {
        Q_EMIT message(translate(QStringLiteral("download_failed_error")) + *failure);
        co_return false;
    }
    try {
        const QString actual = sha256OfFile(part);
        if (actual != offer.sha256) {
            QFile::remove(part);
            Q_EMIT message(translate(QStringLiteral("open_installer_failed")) +
                           QStringLiteral("the download's SHA-256 %1 differs from the published %2")
                               .arg(actual, offer.sha256));
            co_return false;
        }
        // A name taken while the download ran is skipped too.
        while (number <= maxNumber && !moveWithoutReplacing(part, inFolder(number))) {
            ++number;
        }
        if (number > maxNumber) {
            QFile::remove(part);
            throw FileSystemError(QStringLiteral("Cannot rename file, path = '%1'").arg(part));
        }
        const QString target = inFolder(number);
        // Without the mark the installer still reaches the user; only the system's warning is lost.
        dependencies_.markDownloaded(target, withoutSecrets(address));
        co_return handOver(target);
    } catch (const std::exception& e) {
        QFile::remove(part);
        Q_EMIT message(translate(QStringLiteral("download_failed_error")) + errorText(e));
    }
    co_return false;
}

// The checked file is opened where the installation runs installers (after its signature check, where
// the system has one; a Debian package goes to the system's package installer), otherwise shown in the
// file manager; a file that is refused or cannot be handed over is deleted.
bool UpdateChecker::handOver(const QString& target) {
    const auto fail = [&](const QString& reason) {
        QFile::remove(target);
        Q_EMIT message(translate(QStringLiteral("open_installer_failed")) + reason);
        return false;
    };
    LaunchOutcome outcome;
    if (installer_.runsInstaller) {
        if (installer_.verifiesSignature) {
            const TrustVerdict verdict = dependencies_.verifyInstaller(target);
            if (!verdict.trusted) {
                return fail(verdict.reason);
            }
        }
        outcome = launcher_->openFile(target, installer_.typeHint);
    } else {
        outcome = launcher_->revealFile(target);
    }
    return outcome.done || fail(outcome.message);
}

bool UpdateChecker::openProductSite() {
    const LaunchOutcome outcome = launcher_->openAddress(dependencies_.addresses.productSite);
    if (!outcome.done) {
        Q_EMIT message(translate(QStringLiteral("download_failed_error")) + outcome.message);
    }
    return outcome.done;
}

void UpdateChecker::cancelDownload(net::CancelHandle& cancel) {
    if (cancel.isCancelled()) {
        return;
    }
    cancel.cancel(translate(QStringLiteral("user_cancel_download")));
    Q_EMIT message(translate(QStringLiteral("download_cancelled")));
}
