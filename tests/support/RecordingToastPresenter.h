/*
 * Appends each presented toast to a list that the caller supplies, in the order of the calls.
 */
#pragma once

#include "core/platform/ToastPresenter.h"

#include <QString>

#include <vector>

namespace testing_support {

// Keeps every toast instead of handing it to the desktop.
class RecordingToastPresenter final : public ToastPresenter {
public:
    struct Toast {
        QString tag;
        QString title;
        QString body;
        QString appId;
    };
    explicit RecordingToastPresenter(std::vector<Toast>& toasts)
        : toasts_(toasts) {}
    void present(const QString& tag, const QString& title, const QString& body,
                 const QString& appId) override {
        toasts_.push_back({tag, title, body, appId});
    }

private:
    // Borrowed: the list must outlive the presenter, and can still be read once the presenter is
    // gone.
    std::vector<Toast>& toasts_;
};

} // namespace testing_support
