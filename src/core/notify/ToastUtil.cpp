/*
 * Sends short messages to a ToastPresenter under the application id that init stores. install
 * keeps only a bare pointer, so the caller owns the object.
 */
#include "core/notify/ToastUtil.h"

#include "core/platform/Clock.h"
#include "core/platform/ToastPresenter.h"

#include <cstdio>
#include <utility>

namespace {

ToastUtil* installedToasts = nullptr;

} // namespace

ToastUtil::ToastUtil(std::unique_ptr<ToastPresenter> presenter, Clock* clock)
    : presenter_(std::move(presenter))
    , clock_(clock ? *clock : Clock::system()) {}

// Defined here, where ToastPresenter is a complete type, as unique_ptr needs to delete it.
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
    // Toasts shown within the same millisecond share a tag.
    const QString tag = QStringLiteral("toast-") + QString::number(clock_.now().toMSecsSinceEpoch());
    if (presenter_) {
        // The title stays the same in both languages.
        presenter_->present(tag, QString::fromUtf8("提示"), message, appId_);
    }
}

ToastUtil* ToastUtil::instance() {
    return installedToasts;
}

void ToastUtil::install(ToastUtil* toasts) {
    installedToasts = toasts;
}
