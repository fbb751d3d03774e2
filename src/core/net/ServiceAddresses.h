#pragma once

#include <QString>
#include <QUrl>

// Every peer Brenlow talks to, in one place. Each service is a base address (scheme, host, optional
// port and path prefix); paths are joined to it, never glued to a bare host.
struct ServiceAddresses {
    QUrl contentDelivery;    // Apple's content-delivery JSON-RPC services
    QUrl appStoreConnect;    // App Store Connect for content providers ("/iris/provider/..." below it)
    QUrl appStoreConnectApi; // the public App Store Connect API ("/v1/..." below it), for API keys
    QUrl appleAccountSite;   // where app-specific passwords are made
    QUrl appleRecoverySite;  // where a locked account is unlocked
    QUrl productSite;        // the product's web site: terms, privacy, the QR code
    QUrl updateHost;         // "/uploader/version.json"
    QString supportMailbox;
    QString supportQQ;
    QUrl qqDownloadPage;

    // The addresses this build ships with (the demo flavour points them at the local sandbox).
    static ServiceAddresses defaults();
    // Every service at one local base, as tests and the sandbox use it.
    static ServiceAddresses allAt(const QUrl& base);
};

// The base followed by a path ("/v1/x"), keeping the base's own path prefix.
QUrl joinPath(const QUrl& base, const QString& path);

// The value of a "Host" header for the address: the host, with the port when it is not the scheme's
// default.
QString hostHeader(const QUrl& address);
