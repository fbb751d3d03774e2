#pragma once

#include "core/publicapi/PublicApiClient.h"
#include "core/upload/UploadTransfer.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QString>

#include <functional>
#include <optional>

class PlistDict;
class Translations;
namespace net {
class HttpClient;
}

// The SHA-256 of a file built from its ranges as the transfer reads them, so that the file is not
// read a second time. It holds only while the ranges arrive in order and without gaps.
class RangeDigest {
public:
    explicit RangeDigest(qint64 fileSize);
    void add(qint64 offset, const QByteArray& bytes);
    // Lower-case hex, when the ranges covered the whole file in order.
    std::optional<QString> result() const;

private:
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    qint64 fileSize_;
    qint64 next_ = 0;
    bool inOrder_ = true;
};

// The public API's platform of an app: "TV_OS" or "VISION_OS" when its Info.plist says so
// (CFBundleSupportedPlatforms or DTPlatformName), "IOS" otherwise.
QString publicApiPlatform(const PlistDict& infoPlist);

struct PublicUploadRequest {
    QString ipaPath;
    QString fileName;
    qint64 fileSize = 0;
    QString bundleId;
    QString version;
    QString buildNumber;
    QString platform = QStringLiteral("IOS");
};

struct PublicUploadHooks {
    std::function<void(const QString&)> log; // one step-log line
    std::function<void()> transferStarting;  // right before the first byte is sent
    TransferProgress progress;
};

// A build upload through the public API: find the app, refuse a build that exists, create (or reuse)
// the build upload, reserve the IPA, send its ranges (pre-signed addresses, no token), commit it with
// its SHA-256 and read the build upload's state. Returns that state; a FAILED one is an UploadError.
QCoro::Task<PublicBuildUploadRecord> runPublicBuildUpload(PublicUploadRequest request, PublicApiClient& api,
                                                          const net::HttpClient& http,
                                                          const Translations& catalogue,
                                                          PublicUploadHooks hooks);
