/*
 * Checks the form of the account's credentials on this machine and then opens a content-delivery
 * session with them. rejectInvalidCredentials is the gate before a run: it costs no request and
 * tells the user what to correct. authenticateAccount sends the same two fields to the producer
 * service and writes the session id, the shared secret and the first provider into the session,
 * where the later signed calls read them. It needs the session's correlation key to be set first.
 */
#include "core/delivery/Authentication.h"

#include "core/delivery/ContentDeliveryClient.h"
#include "core/delivery/UploadSession.h"
#include "core/errors/Error.h"
#include "core/net/Json.h"
#include "core/net/ServiceAddresses.h"

#include <QRegularExpression>

bool isValidAppleId(const QString& appleId) {
    static const QRegularExpression pattern(
        QStringLiteral("\\A[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}\\z"));
    return !appleId.isEmpty() && pattern.match(appleId).hasMatch();
}

// Four groups of four letters or digits joined by hyphens, in either case: "abcd-EFGH-1234-ijkl"
// passes, the same 16 characters without hyphens do not. An empty text fails as well, so no
// separate test is needed.
bool isValidAppSpecificPassword(const QString& password) {
    static const QRegularExpression pattern(
        QStringLiteral("\\A[A-Za-z0-9]{4}-[A-Za-z0-9]{4}-[A-Za-z0-9]{4}-[A-Za-z0-9]{4}\\z"));
    return pattern.match(password).hasMatch();
}

bool rejectInvalidCredentials(const UploadSession& session,
                              const std::function<void(const QString&)>& showMessage) {
    QString message;
    // An absent Apple ID is checked as an empty text and so is refused. Both checks run whatever
    // the first one finds, so a single message can name both fields; the blank that ends each text
    // keeps them apart.
    if (!isValidAppleId(session.appID.value_or(QString()))) {
        message += QStringLiteral("请检查Apple ID是否正确 ");
    }
    if (!isValidAppSpecificPassword(session.specificPassword.value_or(QString()))) {
        message += QStringLiteral("请检查专用密码是否正确 ");
    }
    if (message.isEmpty()) {
        return false;
    }
    showMessage(message);
    return true;
}

namespace {

// Picks the message for a refused sign-in from the integer ErrorCode. A code that is missing, sent
// as text or not listed ends in the general message, which quotes the whole answer so that the
// cause is not lost.
QString authenticationFailure(const Json& result, const ServiceAddresses& addresses) {
    const auto code = result.find("ErrorCode");
    if (code != result.end() && code->is_number_integer()) {
        const QString account = addresses.appleAccountSite.toString();
        switch (code->get<long long>()) {
        case -22938:
            return QStringLiteral(
                       "Apple账号或专用密码错误! 请使用您生成的专用密码（App-Specific Password）登录。"
                       "如果您忘记了专用密码或需要创建一个新的，请访问 ") +
                   account + QStringLiteral("。");
        case -20751:
            return QStringLiteral("Apple账号已被锁定或处于非活跃状态!");
        case -20209:
            return QStringLiteral("Apple账号因安全原因被锁定! 请访问 ") +
                   addresses.appleRecoverySite.toString() + QStringLiteral("，解锁您的账户。");
        case -22910:
            return QStringLiteral(
                       " 请使用您的专用密码（App-Specific Password）登录！如果您需要创建一个，请访问 ") +
                   account + QStringLiteral(" 。");
        default:
            break;
        }
    }
    return QStringLiteral("Authentication failed: ") + jsonTextForm(result);
}

} // namespace

QCoro::Task<> authenticateAccount(UploadSession& session, const ContentDeliveryClient& client,
                                  const ServiceAddresses& addresses) {
    Json params = Json::object();
    // An absent field is sent as an empty text, so the service always gets both members.
    params["Username"] = toStd(session.appID.value_or(QString()));
    params["Password"] = toStd(session.specificPassword.value_or(QString()));
    params["IncludeProviderPublicId"] = true;
    const QString method = QStringLiteral("authenticateForSession");
    const Json result =
        co_await client.callProducerService(session.correlationKey, method, std::move(params));

    // Tested before json::text reads the members, because that would report a missing member and
    // hide the reason given in ErrorCode.
    if (!result.contains("SessionId") || !result.contains("SharedSecret")) {
        throw UploadError(authenticationFailure(result, addresses));
    }
    // Stored before the providers are read: when the provider map turns out empty, the error
    // leaves with the session id and secret already set.
    session.sessionId = json::text(result, "SessionId");
    session.sharedSecret = json::text(result, "SharedSecret");

    const Json& providers = json::object(result, "ProviderPublicIds");
    if (providers.empty()) {
        throw UploadError(QStringLiteral("ProviderPublicIds 为空"));
    }
    // The provider's short id is the member's key and its long id is the member's value. When the
    // account has several providers, the first in iteration order is taken.
    const auto first = providers.begin();
    session.providerId = fromStd(first.key());
    session.providerLongId = json::text(providers, first.key().c_str());
}
