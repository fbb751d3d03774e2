/*
 * Sends the ranges of one file to the addresses listed for it and then reports the file as
 * uploaded. transferUploadOperations first has checkUploadOperations test the whole list, then
 * takes the operations in order, completing each one with sendUploadOperation and waiting for it
 * before the next. commitBuildUploadFile is a separate step for the caller to run once the bytes
 * are through, as nothing here calls it. The coroutines take the JSON, the HTTP client and the
 * session by reference, so these must outlive the task. The first failure leaves as an exception,
 * and the operations after it are not attempted.
 */
#include "core/upload/UploadTransfer.h"

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/i18n/Translations.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"
#include "core/upload/UploadOperation.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Also bounds memory, because a range is read whole into one byte array before it is sent.
constexpr std::int64_t kMaxRangeLength = 64 * 1024 * 1024;

// The server's ranges are checked before any byte is sent: each lies inside the file and is of a sane
// size. Returns their total length.
std::int64_t checkedRanges(const Json& operations, std::int64_t fileSize, const Translations* catalogue) {
    std::int64_t total = 0;
    std::int64_t index = 0;
    for (const Json& operation : operations) {
        // Counted from 1, since the number appears in the message shown to the user.
        ++index;
        const std::int64_t offset = operationInteger(operation, "offset");
        const std::int64_t length = operationInteger(operation, "length");
        // Fills the text's markers in a fixed order: operation number, offset, length, then a
        // limit. The limit is 64 (in MiB) for an invalid range and the file's size in bytes for a
        // range outside the file.
        const auto refuse = [&](const QString& why, std::int64_t value) {
            throw UploadError(why.arg(index).arg(offset).arg(length).arg(value));
        };
        if (offset < 0 || length <= 0 || length > kMaxRangeLength) {
            refuse(textIn(catalogue, "operation_invalid_range"), kMaxRangeLength / (1024 * 1024));
        }
        // Subtracting avoids the sum offset + length, which could overflow for a huge offset. The
        // first half of the test keeps the difference from going negative. With a file of 100
        // bytes, offset 80 and length 20 pass (20 > 20 is false), while offset 90 and length 20
        // are refused (20 > 10).
        if (offset > fileSize || length > fileSize - offset) {
            refuse(textIn(catalogue, "operation_outside_file"), fileSize);
        }
        total += length; // at most 64 MiB each, and there are far fewer than 2^37 of them
    }
    return total;
}

} // namespace

// Goes from the outside in: the shape of the JSON, then each element, then the file, then the
// ranges. An empty list passes with a total of 0, though the file must still exist. Overlaps and
// gaps between ranges are not looked at.
std::int64_t checkUploadOperations(const QString& path, const std::optional<Json>& uploadData,
                                   const Translations* catalogue) {
    // Each level is tested before the next is opened, because operator[] on a const JSON object
    // requires the key to be present.
    const bool hasOperations = uploadData && uploadData->is_object() && uploadData->contains("attributes") &&
                               (*uploadData)["attributes"].is_object() &&
                               (*uploadData)["attributes"].contains("uploadOperations");
    if (!hasOperations) {
        throw GeneralError(QStringLiteral("uploadData 中未找到 uploadOperations"));
    }
    const Json& operations = (*uploadData)["attributes"]["uploadOperations"];
    if (!operations.is_array()) {
        throw UploadError(QStringLiteral("unexpected answer: \"uploadOperations\" should be a list but is %1")
                              .arg(json::kindName(operations)));
    }
    // Runs over the whole list first, so checkedRanges looks up members in objects only.
    for (const Json& operation : operations) {
        if (!operation.is_object()) {
            throw UploadError(
                QStringLiteral("unexpected answer: an upload operation should be an object but is %1")
                    .arg(json::kindName(operation)));
        }
    }
    if (!QFile::exists(path)) {
        throw GeneralError(QStringLiteral("文件不存在: ") + path);
    }
    return checkedRanges(operations, QFileInfo(path).size(), catalogue);
}

// The path is taken by value, so the coroutine holds its own copy while it is suspended.
// uploadData is a reference that the loop writes to, so it must not be changed or destroyed until
// the task has finished.
QCoro::Task<> transferUploadOperations(QString path, std::optional<Json>& uploadData,
                                       TransferProgress onProgress, const net::HttpClient& http,
                                       RangeObserver onRangeRead) {
    // Also proves that uploadData has a value and holds the list, which the unchecked access on
    // the next line depends on.
    const std::int64_t total = checkUploadOperations(path, uploadData, http.catalogue());
    Json& operations = (*uploadData)["attributes"]["uploadOperations"];

    std::int64_t sent = 0;
    for (Json& operation : operations) {
        normaliseOperation(operation);
        const std::int64_t length = operationInteger(operation, "length");
        co_await sendUploadOperation(path, operation, http, onRangeRead);
        // Counted after the await, so a range that failed never shows up as progress. Ranges of 60
        // and 40 bytes are reported as (60, 100) and then (100, 100).
        sent += length;
        if (onProgress) {
            onProgress(sent, total);
        }
    }
}

// Does no bounds check of its own on the range; transferUploadOperations has run
// checkUploadOperations before it gets here, and another caller needs to do the same.
QCoro::Task<> sendUploadOperation(QString path, const Json& operation, const net::HttpClient& http,
                                  RangeObserver onRangeRead) {
    // The range, the headers and the bytes are prepared outside the try block, so their errors
    // keep their own type and text and are not reworded as a failed send.
    const OperationRange range = putRangeOf(operation);
    net::HttpHeaders headers = operationHeaders(operation, range.length);
    QByteArray bytes = readOperationRange(path, range.offset, range.length);
    // The observer has to run before the request is built, because the bytes are moved into the
    // request and are gone from this variable afterwards.
    if (onRangeRead) {
        onRangeRead(range.offset, bytes);
    }

    try {
        // The address is pre-signed by the server: https only (this machine excepted), and it gets the
        // operation's own headers and nothing else.
        net::HttpRequest request{"PUT", QUrl(range.url, QUrl::StrictMode), std::move(headers),
                                 std::move(bytes), true};
        const net::HttpResponse response = co_await http.send(std::move(request));
        if (response.status != 200 && response.status != 201) {
            throw UploadError(QStringLiteral("HTTP %1: %2").arg(response.status).arg(response.reasonPhrase));
        }
    } catch (const net::HttpBadResponseError& e) {
        throw UploadError(QStringLiteral("分块上传失败: %1 - %2\n%3")
                              .arg(e.status())
                              .arg(e.reasonPhrase(), jsonTextForm(e.body())));
    } catch (const net::HttpConnectionError& e) {
        throw UploadError(QStringLiteral("分块上传无响应: ") + e.message());
    } catch (const std::exception& e) {
        throw UploadError(QStringLiteral("分块上传配置错误: ") + errorText(e));
    }
}

QCoro::Task<Json> commitBuildUploadFile(const std::optional<Json>& uploadData, const UploadSession& session,
                                        const AppStoreConnectClient& appStoreConnect) {
    // The const JSON value may be indexed only by keys that exist, so "links" and "self" are both
    // confirmed before they are read below.
    const bool hasSelf = uploadData && uploadData->is_object() && uploadData->contains("links") &&
                         (*uploadData)["links"].is_object() && (*uploadData)["links"].contains("self");
    if (!hasSelf) {
        throw UploadError(QStringLiteral("无法找到 buildUploadFile 的 self URL"));
    }
    const QString self = json::text((*uploadData)["links"], "self");
    const QString id = json::text(*uploadData, "id");

    // The body that results is {"data": {"id": ..., "type": "buildUploadFiles", "attributes":
    // {"uploaded": true}}}. Each inner object is moved into the next one out, so it must be
    // complete before that line.
    Json attributes = Json::object();
    attributes["uploaded"] = true;
    Json data = Json::object();
    data["id"] = toStd(id);
    data["type"] = "buildUploadFiles";
    data["attributes"] = std::move(attributes);
    Json body = Json::object();
    body["data"] = std::move(data);

    Json answer;
    try {
        QByteArray method = "PATCH";
        QByteArray bytes = compactJson(body);
        const QUrl target(self, QUrl::StrictMode);
        const net::HttpResponse response =
            co_await appStoreConnect.sendJson(session, std::move(method), target, std::move(bytes));
        // Nothing but 200 counts as done; another success status such as 204 is an error here too.
        if (response.status != 200) {
            throw UploadError(QStringLiteral("请求失败，状态码：%1").arg(response.status));
        }
        answer = response.body;
    } catch (const std::exception& e) {
        throw UploadError(errorText(e));
    }
    co_return answer;
}
