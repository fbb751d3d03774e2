#include "core/notify/ToastUtil.h"

#include "core/platform/ToastPresenter.h"

#include <QDateTime>

#include <cstdio>
#include <utility>

namespace {

ToastUtil* installed = nullptr;

} // namespace

QString escapeXml(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            escaped += QLatin1String("&amp;");
            break;
        case u'<':
            escaped += QLatin1String("&lt;");
            break;
        case u'>':
            escaped += QLatin1String("&gt;");
            break;
        case u'"':
            escaped += QLatin1String("&quot;");
            break;
        case u'\'':
            escaped += QLatin1String("&apos;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString toastXml(const QString& title, const QString& body) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                          "<toast activationType=\"foreground\"><visual><binding template=\"ToastGeneric\">"
                          "<text>") +
           escapeXml(title) + QStringLiteral("</text><text>") + escapeXml(body) +
           QStringLiteral("</text></binding></visual></toast>");
}

ToastUtil::ToastUtil(std::unique_ptr<ToastPresenter> presenter, Clock clock)
    : presenter_(std::move(presenter))
    , clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); })) {}

ToastUtil::~ToastUtil() = default;

void ToastUtil::init(const QString& appName, const QString& appId) {
    appName_ = appName;
    appId_ = appId;
    initialised_ = true;
}

void ToastUtil::show(const QString& message) {
    if (!initialised_) {
        std::fputs("ToastUtil 未初始化！请在 main 中调用 ToastUtil.init()\n", stdout);
        std::fflush(stdout);
        return;
    }
    const QString tag = QStringLiteral("toast-") + QString::number(clock_());
    // The title stays the same in both languages.
    const QString xml = toastXml(QString::fromUtf8("提示"), message);
    if (presenter_) {
        presenter_->present(tag, xml, appId_);
    }
}

ToastUtil* ToastUtil::instance() {
    return installed;
}

void ToastUtil::install(ToastUtil* toasts) {
    installed = toasts;
}
