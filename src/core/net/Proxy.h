#pragma once

#include <QNetworkProxy>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Which proxy a request goes through. By default the system's settings: on Linux the conventional
// variables https_proxy / HTTPS_PROXY (https addresses), http_proxy / HTTP_PROXY (http addresses)
// and no_proxy / NO_PROXY (hosts that go direct); on Windows the system's proxy configuration. A
// proxy given explicitly (brenlow-cli --proxy) replaces the system's for every address that
// no_proxy does not name. Requests reach the proxy as CONNECT tunnels, so that the proxy sees
// neither the requests nor their answers.
namespace net {

struct ProxySettings {
    std::optional<QUrl> explicitProxy; // http://[user:pass@]host:port
    QString httpsProxy;
    QString httpProxy;
    QStringList noProxy;

    // The process's environment (Linux) or nothing but the explicit proxy (Windows, where the
    // system's configuration is asked per address).
    static ProxySettings fromEnvironment();
};

// Installs the settings every later request follows.
void setProxySettings(ProxySettings settings);
const ProxySettings& proxySettings();

// Whether no_proxy sends the address direct, as curl and Python read it: "*" for every address; a
// host name matching itself and its subdomains (label by label; a leading "." or "*." changes
// nothing); an IPv4 or IPv6 address, bracketed or not, or a CIDR block, matching addresses by value;
// any entry with ":port" only that port (80 or 443 by the scheme when the address names none).
bool bypassesProxy(const QUrl& target, const QStringList& noProxy);

// The proxy for one address (QNetworkProxy::NoProxy to go direct).
QNetworkProxy proxyFor(const QUrl& target, const ProxySettings& settings = proxySettings());

// A proxy address as brenlow-cli --proxy takes it: http://[user:pass@]host:port. Empty when valid,
// otherwise what is wrong with it.
QString proxyAddressProblem(const QUrl& address);

} // namespace net
