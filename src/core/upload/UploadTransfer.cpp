#include "core/upload/UploadTransfer.h"

#include "core/delivery/AppStoreConnectClient.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/net/HttpClient.h"
#include "core/net/Json.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr std::int64_t kMaxRangeLength = 64 * 1024 * 1024;

std::int64_t integerMember(const Json& operation, const char* key) {
    const Json& value = json::member(operation, key);
    if (!value.is_number_integer()) {
        throw UploadError(QStringLiteral("unexpected upload operation: \"%1\" should be an integer but is %2")
                              .arg(QString::fromLatin1(key), json::kindName(value)));
    }
    return value.get<std::int64_t>();
}

QByteArray readRange(const QString& path, std::int64_t offset, std::int64_t length) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(
            QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    if (offset < 0 || length < 0 || !file.seek(offset)) {
        throw FileSystemError(QStringLiteral("Cannot seek to %1 in file, path = '%2'").arg(offset).arg(path));
    }
    QByteArray bytes = file.read(length);
    if (bytes.isNull() && length > 0 && file.error() != QFileDevice::NoError) {
        throw FileSystemError(
            QStringLiteral("Cannot read file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    return bytes;
}

// The server's ranges are checked before any byte is sent: each lies inside the file and is of a sane
// size. Returns their total length.
std::int64_t checkedRanges(const Json& operations, std::int64_t fileSize) {
    std::int64_t total = 0;
    std::int64_t index = 0;
    for (const Json& operation : operations) {
        ++index;
        const std::int64_t offset = integerMember(operation, "offset");
        const std::int64_t length = integerMember(operation, "length");
        const auto refuse = [&](const QString& why) {
            throw UploadError(QStringLiteral("upload operation %1 (offset %2, length %3) %4")
                                  .arg(index)
                                  .arg(offset)
                                  .arg(length)
                                  .arg(why));
        };
        if (offset < 0 || length <= 0 || length > kMaxRangeLength) {
            refuse(QStringLiteral("is not a valid range (lengths from 1 byte to %1 MiB)")
                       .arg(kMaxRangeLength / (1024 * 1024)));
        }
        if (offset > fileSize || length > fileSize - offset) {
            refuse(QStringLiteral("lies outside the file of %1 bytes").arg(fileSize));
        }
        total += length; // at most 64 MiB each, and there are far fewer than 2^37 of them
    }
    return total;
}

} // namespace

std::int64_t checkUploadOperations(const QString& path, const std::optional<Json>& uploadData) {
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
    return checkedRanges(operations, QFileInfo(path).size());
}

QCoro::Task<> transferUploadOperations(QString path, std::optional<Json>& uploadData,
                                       TransferProgress onProgress, const net::HttpClient& http,
                                       RangeObserver onRangeRead) {
    const std::int64_t total = checkUploadOperations(path, uploadData);
    Json& operations = (*uploadData)["attributes"]["uploadOperations"];

    std::int64_t sent = 0;
    for (Json& operation : operations) {
        if (!operation.contains("requestHeaders")) {
            operation["requestHeaders"] = Json::array();
        }
        Json& headers = operation["requestHeaders"];
        if (!headers.is_array()) {
            throw UploadError(
                QStringLiteral("unexpected answer: \"requestHeaders\" should be a list but is %1")
                    .arg(json::kindName(headers)));
        }
        const std::int64_t length = integerMember(operation, "length");
        const bool hasLength = std::any_of(headers.begin(), headers.end(), [](const Json& entry) {
            return entry.is_object() && entry.value("name", Json()) == "Content-Length";
        });
        if (!hasLength) {
            Json entry = Json::object();
            entry["name"] = "Content-Length";
            entry["value"] = std::to_string(length);
            headers.push_back(std::move(entry));
        }
        co_await sendUploadOperation(path, operation, http, onRangeRead);
        sent += length;
        if (onProgress) {
            onProgress(sent, total);
        }
    }
}

QCoro::Task<> sendUploadOperation(QString path, const Json& operation, const net::HttpClient& http,
                                  RangeObserver onRangeRead) {
    const QString method = json::text(operation, "method");
    const QString url = json::text(operation, "url");
    const std::int64_t offset = integerMember(operation, "offset");
    const std::int64_t length = integerMember(operation, "length");
    if (method.toUpper() != QLatin1String("PUT")) {
        throw GeneralError(QStringLiteral("不支持的上传方法: ") + method);
    }

    // Later entries of the same name replace earlier ones; our two always win.
    net::HttpHeaders headers;
    const auto setHeader = [&headers](const QByteArray& name, const QByteArray& value) {
        for (auto& header : headers) {
            if (header.first == name) {
                header.second = value;
                return;
            }
        }
        headers.emplace_back(name, value);
    };
    const auto given = operation.find("requestHeaders");
    if (given != operation.end() && !given->is_null()) {
        for (const Json& entry : *given) {
            setHeader(json::text(entry, "name").toUtf8(), json::text(entry, "value").toUtf8());
        }
    }
    setHeader("Content-Type", "application/octet-stream");
    setHeader("Content-Length", QByteArray::number(static_cast<qint64>(length)));

    QByteArray bytes = readRange(path, offset, length);
    if (bytes.size() != length) {
        throw UploadError(
            QStringLiteral("文件读取异常: 期望 %1 字节，实际读取 %2 字节").arg(length).arg(bytes.size()));
    }
    if (onRangeRead) {
        onRangeRead(offset, bytes);
    }

    try {
        // The address is pre-signed by the server: https only (this machine excepted), and it gets the
        // operation's own headers and nothing else.
        net::HttpRequest request{"PUT", QUrl(url, QUrl::StrictMode), std::move(headers), std::move(bytes),
                                 true};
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
    const bool hasSelf = uploadData && uploadData->is_object() && uploadData->contains("links") &&
                         (*uploadData)["links"].is_object() && (*uploadData)["links"].contains("self");
    if (!hasSelf) {
        throw UploadError(QStringLiteral("无法找到 buildUploadFile 的 self URL"));
    }
    const QString self = json::text((*uploadData)["links"], "self");
    const QString id = json::text(*uploadData, "id");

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
        if (response.status != 200) {
            throw UploadError(QStringLiteral("请求失败，状态码：%1").arg(response.status));
        }
        answer = response.body;
    } catch (const std::exception& e) {
        throw UploadError(errorText(e));
    }
    co_return answer;
}
