#pragma once

#include "core/net/HttpClient.h"
#include "core/net/JsonFwd.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// One upload operation of a reserved file, read the same way by the sequential and the accelerated
// transfer.

// An integer member of an operation ("offset", "length"); anything else is an UploadError naming it.
std::int64_t operationInteger(const Json& operation, const char* key);

// What a PUT of the operation needs: where to, and which range of the file. Any other method is a
// GeneralError.
struct OperationRange {
    QString url;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};
OperationRange putRangeOf(const Json& operation);

// Whether every upload operation of the journalled file resource goes to an origin (scheme, host and
// port) among those of the operations the service lists for that file now. False when either has no
// operation or one without an address: a resumed run sends bytes only where the service said.
bool operationsWithinServiceOrigins(const Json& journalled, const Json& service);

// Gives the operation a requestHeaders list with a Content-Length entry, when it has none.
void normaliseOperation(Json& operation);

// The headers of the operation's PUT: its own (a later entry of a name replaces an earlier one), then
// Content-Type and Content-Length, which always win.
net::HttpHeaders operationHeaders(const Json& operation, std::int64_t length);

// Exactly the range's bytes, read from the file; a file that cannot be read or is shorter is an error.
QByteArray readOperationRange(const QString& path, std::int64_t offset, std::int64_t length);
