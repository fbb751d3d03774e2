#pragma once

#include "core/update/UpdateChecker.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

class Translations;
class UpdateDialog;
class QWidget;

// The update check as the window shows it: an offer opens the update dialog over the window, every
// message of the checker (results with messages on, download failures, a cancelled download) is a
// 4-second snack bar. One per window, used by the quiet check after the home screen's first frame
// and by the settings screen's version row.
class UpdatePrompt : public QObject {
    Q_OBJECT
public:
    UpdatePrompt(UpdateChecker::Dependencies dependencies, QWidget* window, const Translations& catalogue,
                 QObject* parent = nullptr);

    // Runs one check; never fails. It ends once its message is shown or its dialog is open.
    QCoro::Task<> check(bool showMessages);

    UpdateChecker& checker() { return checker_; }
    // The update dialog on show, if any.
    UpdateDialog* dialog() const;

Q_SIGNALS:
    void dialogOpened(UpdateDialog* dialog);

private:
    void offer(UpdateOffer offer);

    UpdateChecker checker_;
    QPointer<QWidget> window_;
    const Translations& catalogue_;
    QPointer<UpdateDialog> dialog_;
};
