#include "core/net/Proxy.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

namespace net {
namespace {

ProxySettings& installed() {
    static ProxySettings settings = ProxySettings::fromEnvironment();
    return settings;
}

QString firstSet(const char* lower, const char* upper) {
    const QString value = qEnvironmentVariable(lower);
    return value.isEmpty() ? qEnvironmentVariable(upper) : value;
}

// no_proxy entries: "*" for every host, a host name (also matching its subdomains, with or without
// a leading dot), or an address; an optional ":port" is ignored.
bool bypassed(const QString& host, const QStringList& noProxy) {
    for (QString entry : noProxy) {
        entry = entry.trimmed().toLower();
        if (entry.isEmpty()) {
            continue;
        }
        if (entry == QLatin1String("*")) {
            return true;
        }
        if (!entry.startsWith(QLatin1Char('[')) && entry.count(QLatin1Char(':')) == 1) {
            entry = entry.section(QLatin1Char(':'), 0, 0);
        }
        entry.remove(QLatin1Char('['));
        entry.remove(QLatin1Char(']'));
        if (entry.startsWith(QLatin1Char('.'))) {
            entry.remove(0, 1);
        }
        const QString lowerHost = host.toLower();
        if (lowerHost == entry || lowerHost.endsWith(QLatin1Char('.') + entry)) {
            return true;
        }
    }
    return false;
}

QNetworkProxy tunnelThrough(const QUrl& proxy) {
    QNetworkProxy result(QNetworkProxy::HttpProxy, proxy.host(), static_cast<quint16>(proxy.port(8080)),
                         proxy.userName(QUrl::FullyDecoded), proxy.password(QUrl::FullyDecoded));
    // Tunnels only: without the caching capability Qt sends even plain-http requests as CONNECT.
    result.setCapabilities(QNetworkProxy::TunnelingCapability | QNetworkProxy::HostNameLookupCapability);
    return result;
}

QUrl proxyUrl(const QString& text) {
    return QUrl::fromUserInput(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text);
}

} // namespace

ProxySettings ProxySettings::fromEnvironment() {
    ProxySettings settings;
#ifndef Q_OS_WIN
    settings.httpsProxy = firstSet("https_proxy", "HTTPS_PROXY");
    settings.httpProxy = firstSet("http_proxy", "HTTP_PROXY");
#endif
    settings.noProxy = firstSet("no_proxy", "NO_PROXY").split(QLatin1Char(','), Qt::SkipEmptyParts);
    return settings;
}

void setProxySettings(ProxySettings settings) {
    installed() = std::move(settings);
}

const ProxySettings& proxySettings() {
    return installed();
}

QNetworkProxy proxyFor(const QUrl& target, const ProxySettings& settings) {
    if (bypassed(target.host(), settings.noProxy)) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    if (settings.explicitProxy) {
        return tunnelThrough(*settings.explicitProxy);
    }
#ifdef Q_OS_WIN
    const QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(target));
    if (!system.isEmpty() && system.first().type() == QNetworkProxy::HttpProxy) {
        QNetworkProxy proxy = system.first();
        proxy.setCapabilities(QNetworkProxy::TunnelingCapability | QNetworkProxy::HostNameLookupCapability);
        return proxy;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
#else
    const bool https = target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QString chosen = https ? settings.httpsProxy : settings.httpProxy;
    if (chosen.isEmpty()) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    const QUrl proxy = proxyUrl(chosen);
    if (!proxyAddressProblem(proxy).isEmpty()) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    return tunnelThrough(proxy);
#endif
}

QString proxyAddressProblem(const QUrl& address) {
    if (!address.isValid() || address.host().isEmpty()) {
        return QStringLiteral("not an address");
    }
    if (address.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0) {
        return QStringLiteral("the proxy must be given as http://[user:pass@]host:port");
    }
    if (address.port() <= 0) {
        return QStringLiteral("the proxy's port is missing");
    }
    return {};
}

} // namespace net
