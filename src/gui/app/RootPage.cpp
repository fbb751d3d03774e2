/*
 * Wraps the home screen without margins and decides what a back request at the root means by
 * comparing its time with that of the previous one.
 */
#include "gui/app/RootPage.h"

#include "core/i18n/Translations.h"
#include "core/notify/ToastUtil.h"
#include "core/platform/Clock.h"
#include "gui/home/HomeScreen.h"

#include <QVBoxLayout>

RootPage::RootPage(HomeScreen* home, const Translations& catalogue, Clock& clock, ToastUtil* toasts,
                   QWidget* parent)
    : QWidget(parent)
    , home_(home)
    , catalogue_(catalogue)
    , clock_(clock)
    , toasts_(toasts) {
    setObjectName(QStringLiteral("rootPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(home_);
}

void RootPage::handleBackRequest() {
    const QDateTime now = clock_.now();
    // After a first request at 0 ms, one at 1000 ms exits, while one at 1001 ms counts as a new
    // first request and shows the toast again.
    if (lastBackRequest_ && lastBackRequest_->msecsTo(now) <= kExitWindowMs) {
        Q_EMIT exitRequested();
        return;
    }
    lastBackRequest_ = now;
    if (ToastUtil* toasts = toasts_ ? toasts_ : ToastUtil::instance()) {
        toasts->show(catalogue_.translate(QStringLiteral("exit_confirm")));
    }
}
