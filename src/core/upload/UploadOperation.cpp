/*
 * Turns upload operations from JSON into what a PUT needs: an address, a byte range, a list of
 * headers and the bytes themselves. putRangeOf and normaliseOperation both read their numbers
 * through operationInteger, so a value of the wrong kind fails with the same message in either.
 * operationsWithinServiceOrigins reduces two file resources to sets of origins with
 * operationOrigins and compares those sets. Nothing is remembered between calls, and
 * normaliseOperation alone changes its argument. Most bad input ends in an exception, while the
 * origin comparison answers false instead.
 */
#include "core/upload/UploadOperation.h"

#include "core/errors/Error.h"
#include "core/net/Json.h"

#include <QFile>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <set>

std::int64_t operationInteger(const Json& operation, const char* key) {
    const Json& value = json::member(operation, key);
    // Nothing is converted here: 5.0 and "5" are both refused, although each could be read as the
    // number 5.
    if (!value.is_number_integer()) {
        throw UploadError(QStringLiteral("unexpected upload operation: \"%1\" should be an integer but is %2")
                              .arg(QString::fromLatin1(key), json::kindName(value)));
    }
    return value.get<std::int64_t>();
}

OperationRange putRangeOf(const Json& operation) {
    const QString method = json::text(operation, "method");
    OperationRange range;
    range.url = json::text(operation, "url");
    range.offset = operationInteger(operation, "offset");
    range.length = operationInteger(operation, "length");
    // The test ignores case, so "put" passes, and the message shows the method as it was given. It
    // runs after both integers are read, so a bad offset is reported ahead of a bad method.
    if (method.toUpper() != QLatin1String("PUT")) {
        throw GeneralError(QStringLiteral("不支持的上传方法: ") + method);
    }
    return range;
}

namespace {

// The origins of a file resource's operations; none when it has no operation or one without a usable
// address.
std::optional<std::set<QString>> operationOrigins(const Json& uploadData) {
    const auto attributes = uploadData.find("attributes");
    if (attributes == uploadData.end() || !attributes->is_object()) {
        return std::nullopt;
    }
    const auto operations = attributes->find("uploadOperations");
    // An empty list gives nullopt and not an empty set. The empty set is included in every set, so
    // the comparison in operationsWithinServiceOrigins would otherwise answer true for a resource
    // without operations.
    if (operations == attributes->end() || !operations->is_array() || operations->empty()) {
        return std::nullopt;
    }
    std::set<QString> origins;
    for (const Json& operation : *operations) {
        const auto url = operation.is_object() ? operation.find("url") : operation.end();
        // One operation without a string address discards the whole result. Skipping it would let
        // the remaining origins speak for an operation that was never compared.
        if (url == operation.end() || !url->is_string()) {
            return std::nullopt;
        }
        const QUrl address(fromStd(url->get<std::string>()), QUrl::StrictMode);
        if (!address.isValid() || address.host().isEmpty()) {
            return std::nullopt;
        }
        const int defaultPort = address.scheme() == QLatin1String("https") ? 443 : 80;
        origins.insert(QStringLiteral("%1://%2:%3")
                           .arg(address.scheme(), address.host())
                           .arg(address.port(defaultPort)));
    }
    return origins;
}

} // namespace

bool operationsWithinServiceOrigins(const Json& journalled, const Json& service) {
    const std::optional<std::set<QString>> ours = operationOrigins(journalled);
    const std::optional<std::set<QString>> theirs = operationOrigins(service);
    // The order of the arguments matters: with ours {A} and theirs {A, B} the answer is true, the
    // other way round it is false. std::includes needs sorted ranges, which std::set provides.
    // Both optionals are tested before they are dereferenced.
    return ours && theirs && std::includes(theirs->begin(), theirs->end(), ours->begin(), ours->end());
}

// Changes the operation in place and can be repeated: a second call finds the list and the entry
// that the first one left and adds nothing.
void normaliseOperation(Json& operation) {
    if (!operation.contains("requestHeaders")) {
        operation["requestHeaders"] = Json::array();
    }
    Json& headers = operation["requestHeaders"];
    if (!headers.is_array()) {
        throw UploadError(QStringLiteral("unexpected answer: \"requestHeaders\" should be a list but is %1")
                              .arg(json::kindName(headers)));
    }
    // Read even when a Content-Length entry is already there, so a length that is not an integer
    // is refused either way.
    const std::int64_t length = operationInteger(operation, "length");
    // The name has to match exactly, including case. An entry without a name yields null here,
    // which equals no string, and an entry that is not an object is passed over.
    const bool hasLength = std::any_of(headers.begin(), headers.end(), [](const Json& entry) {
        return entry.is_object() && entry.value("name", Json()) == "Content-Length";
    });
    if (!hasLength) {
        Json entry = Json::object();
        entry["name"] = "Content-Length";
        entry["value"] = std::to_string(length);
        headers.push_back(std::move(entry));
    }
}

net::HttpHeaders operationHeaders(const Json& operation, std::int64_t length) {
    net::HttpHeaders headers;
    // Replaces the value where the name already stands and appends otherwise, so X=1, Y=2, X=3
    // ends as X=3, Y=2 in that order. Names are compared byte for byte.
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
    // The number comes from the length argument, not from the operation, so the caller has to pass
    // the size of the body it will really send.
    setHeader("Content-Length", QByteArray::number(static_cast<qint64>(length)));
    return headers;
}

QByteArray readOperationRange(const QString& path, std::int64_t offset, std::int64_t length) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(
            QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    // Negative numbers are refused before the seek. Seeking past the end of a file can succeed,
    // and such a range is caught by the size test below.
    if (offset < 0 || length < 0 || !file.seek(offset)) {
        throw FileSystemError(QStringLiteral("Cannot seek to %1 in file, path = '%2'").arg(offset).arg(path));
    }
    QByteArray bytes = file.read(length);
    // An empty result without a file error is not reported here but falls through to the size
    // test, which tells a short file from a failed read.
    if (bytes.isNull() && length > 0 && file.error() != QFileDevice::NoError) {
        throw FileSystemError(
            QStringLiteral("Cannot read file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    // For a file of 100 bytes, offset 90 and length 20 read only 10 bytes and end here. A length
    // of 0 gives an empty array and passes.
    if (bytes.size() != length) {
        throw UploadError(
            QStringLiteral("文件读取异常: 期望 %1 字节，实际读取 %2 字节").arg(length).arg(bytes.size()));
    }
    return bytes;
}
