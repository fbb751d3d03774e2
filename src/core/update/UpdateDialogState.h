#pragma once

#include "core/update/UpdateChecker.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

// What the update dialog shows and allows, for one offer: offered, then downloading after Update
// Now, then offered again (cancelled or failed) or closed (installer handed over). The dialog widget
// draws it on `changed` and closes on `closeRequested`; snack bars come from the checker's `message`.
class UpdateDialogState : public QObject {
    Q_OBJECT
public:
    UpdateDialogState(UpdateChecker& checker, UpdateOffer offer, QObject* parent = nullptr);
    // Ends a running download without a message.
    ~UpdateDialogState() override;

    const UpdateOffer& offer() const { return offer_; }
    bool downloading() const { return downloading_; }
    // Received / total of the running download, 0 to 1; stays 0 while the total is unknown.
    double fraction() const { return fraction_; }

    // `new_version_found`, or `downloading_update` while a download runs.
    QString title() const;
    // "V" + version (shown in bold above the description while no download runs).
    QString versionLine() const;
    // `downloading_please_wait`, shown above the bar while a download runs.
    QString waitText() const;
    // The fraction times 100 with one decimal and "%": "0.0%" ... "100.0%".
    QString percentText() const;

    // Which actions the dialog offers: Later (`later`), Update Now (`update_now`), Cancel (`cancel`).
    bool offersLater() const;
    bool offersUpdateNow() const;
    bool offersCancel() const;
    // Whether Later, a tap outside or a back request may close the dialog.
    bool canDismiss() const;

    // Update Now: downloads and hands over the installer; never fails. Emits closeRequested when the
    // installer was handed over, otherwise returns to the offered form.
    QCoro::Task<> updateNow();
    // Cancel: ends the running download (only when offered) and returns to the offered form.
    void cancel();

Q_SIGNALS:
    void changed();
    void closeRequested();

private:
    void setDownloading(bool downloading);

    QPointer<UpdateChecker> checker_;
    UpdateOffer offer_;
    bool downloading_ = false;
    double fraction_ = 0;
    int generation_ = 0;                        // which Update Now the running download belongs to
    net::CancelHandle* cancelHandle_ = nullptr; // owned by the running updateNow
};
