#pragma once

#include "core/net/Json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

// The one record of an upload: credentials, the chosen IPA, what Apple hands out during a run, the
// reservations and the transfer counters. Fields are named as the protocol names them.
struct UploadSession {
    std::optional<QString> appID;
    std::optional<QString> specificPassword;
    std::optional<QString> ipaPath;
    std::optional<QString> ipaUrl;
    std::optional<QString> ipaFileName;
    std::int64_t ipaFileSize = 0;
    std::optional<QString> bundleId;
    std::optional<QString> versionName;
    std::optional<QString> buildNumber; // CFBundleVersion as written ("42", "1.0.3")
    std::optional<QString> correlationKey;
    std::optional<QString> sessionId;
    std::optional<QString> sharedSecret;
    std::optional<QString> providerId;
    std::optional<QString> providerLongId;
    std::optional<QString> dsTokenCookieName;
    std::optional<QString> dsToken;
    std::optional<QString> infoPlistPath;
    std::optional<QString> infoPlistFileName;
    std::int64_t infoPlistFileSize = 0;
    std::optional<Json> providerReturnData;
    std::optional<Json> appstoreInfoPlistUploadData;
    std::optional<Json> IPAUploadData;
    std::optional<QDateTime> transferStartTime;
    std::int64_t bytesSent = 0;
};

// The value of a session field that a step needs; an UploadError naming the field when it has none.
const QString& requireField(const std::optional<QString>& value, const char* name);

// The last component of a path; both "/" and "\\" separate, as names may come from either platform.
QString lastPathComponent(const QString& path);

// A fresh random version-4 UUID from a secure source, lower-case 8-4-4-4-12, followed by "-0001".
QString newCorrelationKey();
