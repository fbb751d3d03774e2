#include "core/update/UpdateChecker.h"

#include "core/net/HttpClient.h"

#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/platform/Folders.h"
#include "core/platform/Launcher.h"
#include "core/update/UpdateManifest.h"

#include "BrenlowVersion.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {

// A failure whose text is shown as it is.
class CheckFailure : public Error {
public:
    explicit CheckFailure(const QString& text)
        : Error(text) {}
};

QString sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(
            QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        throw FileSystemError(
            QStringLiteral("Cannot read file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Clears the target of an earlier download: a file, or a link in its place (never what it points to).
void removeExisting(const QString& path) {
    const QFileInfo existing(path);
    if ((existing.exists() || existing.isSymLink()) && !QFile::remove(path)) {
        throw FileSystemError(QStringLiteral("Cannot delete file, path = '%1'").arg(path));
    }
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
            Q_EMIT offerUpdate(manifest.version, manifest.description,
                               manifest.installerAddress(installer_.manifestKey), manifest.forceUpdate,
                               manifest.sha256);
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
    if (offer.installerAddress.isEmpty()) {
        co_return openProductSite();
    }
    const std::optional<QString> folder = dependencies_.downloadsFolder();
    if (!folder) {
        Q_EMIT message(translate(QStringLiteral("cannot_get_download_dir")));
        co_return false;
    }
    const QUrl address(offer.installerAddress, QUrl::StrictMode);
    const QString target =
        *folder + QLatin1Char('/') + installerFileName(address, offer.version, installer_.fileExtension);

    const QPointer<UpdateChecker> self(this);
    std::optional<QString> failure;
    bool cancelled = false;
    try {
        removeExisting(target);
        net::DownloadRequest request;
        request.url = address;
        request.targetPath = target;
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
        co_return handOver(target, offer);
    } catch (const std::exception& e) {
        Q_EMIT message(translate(QStringLiteral("download_failed_error")) + errorText(e));
    }
    co_return false;
}

// The downloaded file goes to the user only when it is the one the manifest names, and on systems
// that run installers only when it carries a trusted signature; a refused file is deleted.
bool UpdateChecker::handOver(const QString& target, const UpdateOffer& offer) {
    const auto refuse = [&](const QString& reason) {
        QFile::remove(target);
        Q_EMIT message(translate(QStringLiteral("open_installer_failed")) + reason);
        return false;
    };
    if (!offer.sha256.isEmpty()) {
        const QString actual = sha256OfFile(target);
        if (actual != offer.sha256) {
            return refuse(QStringLiteral("the download's SHA-256 %1 differs from the published %2")
                              .arg(actual, offer.sha256));
        }
    }
    LaunchOutcome outcome;
    if (installer_.runsInstaller) {
        const TrustVerdict verdict = dependencies_.verifyInstaller(target);
        if (!verdict.trusted) {
            return refuse(verdict.reason);
        }
        outcome = launcher_->openFile(target, installer_.typeHint);
    } else {
        outcome = launcher_->revealFile(target);
    }
    if (!outcome.done) {
        Q_EMIT message(translate(QStringLiteral("open_installer_failed")) + outcome.message);
    }
    return outcome.done;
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
