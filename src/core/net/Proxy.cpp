/*
 * Picks the route for one target address: direct, or an HTTP proxy reached through CONNECT
 * tunnels. proxyFor asks bypassesProxy first, so a no_proxy match wins even over the explicit
 * proxy; the explicit proxy comes next, then the system's configuration on Windows or the variable
 * for the target's scheme elsewhere. The settings live in one process-wide object, which
 * setProxySettings replaces whole.
 */
#include "core/net/Proxy.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

#include <optional>
#include <utility>

namespace net {
namespace {

// The environment is read once, at the first call; changes to the variables after that are not
// seen.
ProxySettings& installed() {
    static ProxySettings settings = ProxySettings::fromEnvironment();
    return settings;
}

// The lower-case name wins. A variable that is set but empty counts as unset, so the upper-case
// one is asked then.
QString firstSet(const char* lower, const char* upper) {
    const QString value = qEnvironmentVariable(lower);
    return value.isEmpty() ? qEnvironmentVariable(upper) : value;
}

// Port 8080 applies only to an address without a port; proxyFor lets an environment address
// through only after proxyAddressProblem has found a port in it.
QNetworkProxy tunnelThrough(const QUrl& proxy) {
    QNetworkProxy result(QNetworkProxy::HttpProxy, proxy.host(), static_cast<quint16>(proxy.port(8080)));
    // The credentials go with the first CONNECT (Basic, as a proxy's user and password in an address
    // mean), not in answer to a 407: a proxy that closes the connection after its 407 would otherwise
    // see Qt come back without them. A 407 then means they were refused, and the request fails at once.
    if (!proxy.userName().isEmpty()) {
        // Both parts are percent-decoded before they are joined: user "a%40b" with password "c"
        // becomes the Base64 of "a@b:c".
        const QByteArray pair =
            proxy.userName(QUrl::FullyDecoded).toUtf8() + ':' + proxy.password(QUrl::FullyDecoded).toUtf8();
        result.setRawHeader("Proxy-Authorization", "Basic " + pair.toBase64());
    }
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
    // An unset variable gives an empty list, and "a,,b" gives two entries; blanks around an entry
    // are trimmed later, in parseEntry.
    settings.noProxy = firstSet("no_proxy", "NO_PROXY").split(QLatin1Char(','), Qt::SkipEmptyParts);
    return settings;
}

void setProxySettings(ProxySettings settings) {
    installed() = std::move(settings);
}

const ProxySettings& proxySettings() {
    return installed();
}

namespace {

// One no_proxy entry taken apart: a host name (the leading "." or "*." dropped) or an address with its
// prefix length, and a port when it names one.
struct NoProxyEntry {
    // Lower case, as bypassesProxy compares it with a lower-cased host; empty when `subnet` is
    // set.
    QString name;
    std::optional<std::pair<QHostAddress, int>> subnet;
    // -1 stands for every port.
    int port = -1;
};

// No value means an unreadable entry, which bypassesProxy skips while the others still count.
// "[fd00::1]:8443" gives the address fd00::1 and port 8443.
std::optional<NoProxyEntry> parseEntry(QString entry) {
    entry = entry.trimmed().toLower();
    if (entry.isEmpty()) {
        return std::nullopt;
    }
    NoProxyEntry parsed;
    QString host = entry;
    if (host.startsWith(QLatin1Char('['))) { // [v6] or [v6]:port
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return std::nullopt;
        }
        const QString rest = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (rest.startsWith(QLatin1Char(':'))) {
            bool number = false;
            parsed.port = rest.mid(1).toInt(&number);
            if (!number) {
                return std::nullopt;
            }
        } else if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/'))) {
            return std::nullopt;
        } else {
            host += rest; // a prefix length after the brackets
        }
    } else if (host.count(QLatin1Char(':')) == 1) { // name:port or v4:port
        // Exactly one colon can only introduce a port: a bare IPv6 address has at least two, as in
        // "::1", and reaches parseSubnet whole.
        bool number = false;
        parsed.port = host.section(QLatin1Char(':'), 1).toInt(&number);
        if (!number) {
            return std::nullopt;
        }
        host = host.section(QLatin1Char(':'), 0, 0);
    }
    const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(host);
    if (!subnet.first.isNull()) {
        const bool prefixGiven = host.contains(QLatin1Char('/'));
        const int bits = subnet.first.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
        // Without a slash the entry means a single address. parseSubnet would derive 16 bits from
        // a shortened "10.1", so its prefix is taken only when the entry wrote one.
        parsed.subnet = std::make_pair(subnet.first, prefixGiven ? subnet.second : bits);
        return parsed;
    }
    if (host.startsWith(QLatin1String("*."))) {
        host.remove(0, 2);
    } else if (host.startsWith(QLatin1Char('.'))) {
        host.remove(0, 1);
    }
    // An entry of just "." or "*." leaves nothing to compare; an empty name would match a target
    // without a host.
    if (host.isEmpty()) {
        return std::nullopt;
    }
    parsed.name = host;
    return parsed;
}

} // namespace

bool bypassesProxy(const QUrl& target, const QStringList& noProxy) {
    const QString host = target.host().toLower();
    // Null when the host is a name. This decides below which kind of entry can match: subnets take
    // only addresses, names only names.
    const QHostAddress address(host);
    const int port =
        target.port(target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    for (const QString& text : noProxy) {
        // Tested before parsing, because parseEntry would take "*" for a host name.
        if (text.trimmed() == QLatin1String("*")) {
            return true;
        }
        const std::optional<NoProxyEntry> entry = parseEntry(text);
        if (!entry || (entry->port >= 0 && entry->port != port)) {
            continue;
        }
        if (entry->subnet) {
            // Addresses match by address, never by their text.
            if (!address.isNull() && address.isInSubnet(entry->subnet->first, entry->subnet->second)) {
                return true;
            }
        } else if (address.isNull() &&
                   (host == entry->name || host.endsWith(QLatin1Char('.') + entry->name))) {
            // The dot put before the name keeps whole labels together: "example.com" takes
            // "api.example.com" but not "myexample.com".
            return true;
        }
    }
    return false;
}

QNetworkProxy proxyFor(const QUrl& target, const ProxySettings& settings) {
    if (bypassesProxy(target, settings.noProxy)) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    if (settings.explicitProxy) {
        return tunnelThrough(*settings.explicitProxy);
    }
#ifdef Q_OS_WIN
    const QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(target));
    // Only the first proxy the system lists is considered; if it is of another type than HTTP, the
    // request goes direct.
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
    // An environment address that fails the check means going direct, without an error.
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
    // port() gives -1 when the address names none, so this one test covers a missing port and port
    // 0.
    if (address.port() <= 0) {
        return QStringLiteral("the proxy's port is missing");
    }
    return {};
}

} // namespace net
