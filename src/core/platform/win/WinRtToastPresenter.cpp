#include "core/platform/ToastPresenter.h"

#include "core/platform/win/WinRtToast.h"

namespace {

// Toasts through the Windows notification service. The service takes the toast and shows it on its
// own, so the call returns at once; where there is no service (older Windows) nothing is shown.
class WinRtToastPresenter final : public ToastPresenter {
public:
    void present(const QString& tag, const QString& title, const QString& body,
                 const QString& appId) override {
        win32::showToast(tag.toStdWString(), win32::toastXml(title.toStdWString(), body.toStdWString()),
                         appId.toStdWString());
    }
};

} // namespace

std::unique_ptr<ToastPresenter> createToastPresenter() {
    return std::make_unique<WinRtToastPresenter>();
}
