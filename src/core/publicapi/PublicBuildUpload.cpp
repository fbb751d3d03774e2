/*
 * Runs one IPA upload from the app lookup to a last read of the build upload, each step awaited
 * before the next because later ones need its id or result. The ranges read by the transfer also
 * feed a RangeDigest, whose hash goes into the commit; when it has none, the file is read again
 * for it. A build number already taken, a file refused at the commit and a failed build upload
 * leave as UploadError, so a returned record is never in state FAILED. hooks.log is called without
 * a test and must be set, while transferStarting may be empty.
 */
#include "core/publicapi/PublicBuildUpload.h"

#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/platform/FileDigest.h"
#include "core/plist/PlistValue.h"

namespace {

// Compares without regard to case and looks only at the first entry of an array; null, an empty
// array or a non-string gives false.
bool says(const PlistValue* value, std::initializer_list<const char*> names) {
    const auto matches = [&names](const PlistValue& v) {
        if (!v.isString()) {
            return false;
        }
        for (const char* name : names) {
            if (v.toString().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    };
    if (!value) {
        return false;
    }
    if (value->kind() == PlistValue::Kind::Array) {
        const PlistArray& items = value->toArray();
        return !items.empty() && matches(items.front());
    }
    return matches(*value);
}

// A build upload in one of these states, FAILED included, counts as an existing build, so
// runPublicBuildUpload refuses instead of creating another.
bool isStopping(const QString& state) {
    return state == QLatin1String("COMPLETE") || state == QLatin1String("FAILED") ||
           state == QLatin1String("PROCESSING");
}

} // namespace

RangeDigest::RangeDigest(qint64 fileSize)
    : fileSize_(fileSize) {}

void RangeDigest::add(qint64 offset, const QByteArray& bytes) {
    // One range out of place ends the digest for good, since a running hash cannot take in earlier
    // bytes later. With a size of 10, (0, 4 bytes) then (4, 6 bytes) moves next_ to 4 and then 10;
    // starting with (4, 6 bytes) clears inOrder_ and the ranges after it are ignored.
    if (!inOrder_ || offset != next_) {
        inOrder_ = false;
        return;
    }
    hash_.addData(bytes);
    next_ += bytes.size();
}

std::optional<QString> RangeDigest::result() const {
    // Ranges in order that stop short of the end give none too, so a partial hash never passes for
    // the file's.
    if (!inOrder_ || next_ != fileSize_) {
        return std::nullopt;
    }
    return QString::fromLatin1(hash_.result().toHex());
}

QString publicApiPlatform(const PlistDict& infoPlist) {
    const PlistValue* supported = infoPlist.find(QStringLiteral("CFBundleSupportedPlatforms"));
    const PlistValue* platformName = infoPlist.find(QStringLiteral("DTPlatformName"));
    if (says(supported, {"AppleTVOS", "AppleTVSimulator"}) || says(platformName, {"appletvos"})) {
        return QStringLiteral("TV_OS");
    }
    if (says(supported, {"XROS", "XRSimulator"}) || says(platformName, {"xros"})) {
        return QStringLiteral("VISION_OS");
    }
    return QStringLiteral("IOS");
}

QCoro::Task<PublicBuildUploadRecord> runPublicBuildUpload(PublicUploadRequest request, PublicApiClient& api,
                                                          const net::HttpClient& http,
                                                          const Translations& catalogue,
                                                          PublicUploadHooks hooks) {
    const auto translate = [&catalogue](const char* key) {
        return catalogue.translate(QString::fromLatin1(key));
    };

    const PublicApp app = co_await api.findApp(request.bundleId);
    hooks.log(translate("app_verified") + QStringLiteral(" \"") + app.name + QStringLiteral("\" (") + app.id +
              QStringLiteral(")."));

    hooks.log(translate("checking_build"));
    const QList<PublicBuildUploadRecord> existing =
        co_await api.buildUploadsOf(app.id, request.version, request.buildNumber);
    std::optional<PublicBuildUploadRecord> reusable;
    // The loop goes through the whole list even after a reusable upload was found: with
    // AWAITING_UPLOAD first and PROCESSING second the run still ends in the error. Of several
    // reusable ones the first is kept.
    for (const PublicBuildUploadRecord& upload : existing) {
        if (isStopping(upload.state)) {
            throw UploadError(api.existingBuildMessage(request.buildNumber));
        }
        if (upload.state == QLatin1String("AWAITING_UPLOAD") && upload.platform == request.platform &&
            !reusable) {
            reusable = upload;
        }
    }
    PublicBuildUploadRecord buildUpload;
    if (reusable) {
        buildUpload = *reusable;
        hooks.log(translate("api_build_upload_reused") + QLatin1Char(' ') + buildUpload.id);
    } else {
        buildUpload =
            co_await api.createBuildUpload(app.id, request.version, request.buildNumber, request.platform);
        hooks.log(translate("api_build_upload_created") + QLatin1Char(' ') + buildUpload.id);
    }
    hooks.log(translate("build_check_completed"));

    hooks.log(translate("get_appstore_connect_endpoint"));
    std::optional<Json> file = co_await api.reserveIpa(buildUpload.id, request.fileName, request.fileSize);
    const QString fileId = json::text(*file, "id");
    hooks.log(translate("endpoint_verified"));

    hooks.log(translate("started_upload"));
    if (hooks.transferStarting) {
        hooks.transferStarting();
    }
    // Lives in this coroutine's frame, which the observer's reference relies on while the transfer
    // is awaited.
    RangeDigest digest(request.fileSize);
    const RangeObserver onRangeRead = [&digest](qint64 offset, const QByteArray& bytes) {
        digest.add(offset, bytes);
    };
    co_await transferUploadOperations(request.ipaPath, file, hooks.progress, http, onRangeRead);
    // Operations may come in any order; only then is the file read once more.
    const std::optional<QString> fromRanges = digest.result();
    const QString sha256 = fromRanges ? *fromRanges : sha256OfFile(request.ipaPath);

    const Json committed = co_await api.commitFile(fileId, sha256);
    const Json& delivery = json::object(json::object(committed, "attributes"), "assetDeliveryState");
    if (json::text(delivery, "state") == QLatin1String("FAILED")) {
        throw UploadError(translate("api_file_failed") + QLatin1Char(' ') +
                          stateErrors(delivery).join(QStringLiteral("; ")));
    }
    hooks.log(translate("finished_upload"));

    const PublicBuildUploadRecord state = co_await api.buildUpload(buildUpload.id);
    hooks.log(translate("api_build_upload_state") + QLatin1Char(' ') + state.id + QStringLiteral(": ") +
              state.state);
    if (state.state == QLatin1String("FAILED")) {
        throw UploadError(translate("api_build_upload_failed") + QLatin1Char(' ') +
                          state.errors.join(QStringLiteral("; ")));
    }
    co_return state;
}
