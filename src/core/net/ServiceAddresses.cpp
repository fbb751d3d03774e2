/*
 * Supplies the base address of each service for the build's flavour and the helpers that work on
 * such addresses. With BRENLOW_SANDBOX_SERVICES defined, defaults passes the local sandbox address
 * to allAt; otherwise it fills in the public ones.
 */
#include "core/net/ServiceAddresses.h"

ServiceAddresses ServiceAddresses::defaults() {
#ifdef BRENLOW_SANDBOX_SERVICES
    return allAt(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(BRENLOW_SANDBOX_PORT)));
#else
    ServiceAddresses addresses;
    addresses.contentDelivery = QUrl(QStringLiteral("https://contentdelivery.itunes.apple.com"));
    addresses.appStoreConnect =
        QUrl(QStringLiteral("https://contentdelivery.itunes.apple.com/MZContentDeliveryService"));
    addresses.appStoreConnectApi = QUrl(QStringLiteral("https://api.appstoreconnect.apple.com"));
    addresses.appleAccountSite = QUrl(QStringLiteral("https://appleid.apple.com"));
    addresses.appleRecoverySite = QUrl(QStringLiteral("https://iforgot.apple.com"));
    addresses.productSite = QUrl(QStringLiteral("https://brenlow.app"));
    addresses.updateHost = QUrl(QStringLiteral("https://download.brenlow.app"));
    addresses.supportMailbox = QStringLiteral("support@brenlow.app");
    addresses.supportQQ = QStringLiteral("3586402917");
    addresses.qqDownloadPage = QUrl(QStringLiteral("https://im.qq.com/pcqq/index.shtml"));
    return addresses;
#endif
}

// Services given the bare base share one root, so only their request paths tell them apart; the
// others get a prefix of their own.
ServiceAddresses ServiceAddresses::allAt(const QUrl& base) {
    ServiceAddresses addresses;
    addresses.contentDelivery = base;
    addresses.appStoreConnect = base;
    addresses.appStoreConnectApi = joinPath(base, QStringLiteral("/appstoreconnect-api"));
    addresses.appleAccountSite = joinPath(base, QStringLiteral("/account"));
    addresses.appleRecoverySite = joinPath(base, QStringLiteral("/recovery"));
    addresses.productSite = base;
    addresses.updateHost = base;
    addresses.supportMailbox = QStringLiteral("support@brenlow.app");
    addresses.supportQQ = QStringLiteral("3586402917");
    addresses.qqDownloadPage = joinPath(base, QStringLiteral("/qq-download"));
    return addresses;
}

// Trailing slashes of the base are cut and none is added, so `path` must begin with one: "/a/" and
// "/v1/x" give "/a/v1/x".
QUrl joinPath(const QUrl& base, const QString& path) {
    QUrl joined = base;
    // Read in encoded form, so that an escaped slash (%2F) in the prefix does not turn into a
    // separator.
    QString prefix = base.path(QUrl::FullyEncoded);
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    joined.setPath(prefix + path, QUrl::TolerantMode);
    return joined;
}

// For https, port 443 gives the bare host and 8443 gives "host:8443"; an http address on 443 keeps
// its port.
QString hostHeader(const QUrl& address) {
    const int defaultPort =
        address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    const int port = address.port(defaultPort);
    QString host = address.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':'))) {
        host = QLatin1Char('[') + host + QLatin1Char(']'); // an IPv6 literal
    }
    return port == defaultPort ? host : host + QLatin1Char(':') + QString::number(port);
}
