#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// An App Store Connect API key as the form or the command line gives it. The key itself is read when
// an upload starts, from `keyPath` or from `keyPem`; neither its content nor `keyPem` is ever stored.
struct ApiKeySignIn {
    QString keyId;
    QString issuerId; // ignored for an individual key
    bool individual = false;
    QString keyPath;
    std::optional<QByteArray> keyPem; // used instead of keyPath when set
    QString keySource;                // how messages name keyPem's origin

    bool operator==(const ApiKeySignIn&) const = default;
};
