#pragma once

#include "core/net/ServiceAddresses.h"
#include "core/publicapi/ApiKeySignIn.h"
#include "core/signing/SigningRecords.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>

class Clock;
class Translations;

// What the certificates-and-profiles screen shows and does, without a widget: the team's certificates,
// profiles and devices as lines to list, and the work the screen starts (a certificate with its .p12,
// a device). One piece of work at a time; its failure is a message, never a thrown error.
class SigningScreenModel : public QObject {
    Q_OBJECT
public:
    // One listed asset: its name, then its type, state and expiry in the interface language.
    struct Line {
        QString title;
        QString detail;
        bool expired = false;
        bool expiresSoon = false; // within signing::kExpiryWarningDays, not yet expired
    };

    SigningScreenModel(const Translations& catalogue, ServiceAddresses addresses, ApiKeySignIn key,
                       Clock& clock, QObject* parent = nullptr);
    ~SigningScreenModel() override;

    const ApiKeySignIn& key() const { return key_; }
    bool busy() const { return busy_; }
    bool loaded() const { return loaded_; }
    // The last failure or success, in the interface language; empty while none.
    QString message() const { return message_; }
    bool messageIsError() const { return messageIsError_; }

    QList<Line> certificateLines() const;
    QList<Line> profileLines() const;
    QList<Line> deviceLines() const;

    // Whether `udid` may be sent (the form refuses it otherwise, before anything goes out).
    static bool acceptableUdid(const QString& udid);

    // Reads the team's certificates, profiles and devices afresh.
    QCoro::Task<> reload();
    // Makes a certificate of `kind` with a key made here, saved with it as a .p12 at `p12Path` (which
    // must not exist) under `password`, which is wiped afterwards. True when the .p12 is written.
    QCoro::Task<bool> createCertificate(signing::CertificateKind kind, QString p12Path, QByteArray password);
    // Registers an iOS device; refused here when the UDID is not one.
    QCoro::Task<bool> registerDevice(QString udid, QString name);

Q_SIGNALS:
    // The lists, the message or the busy state changed.
    void changed();

private:
    struct Session;
    // The API's client, made at first use from the key (whose file is read then).
    Session& session();
    void finish(const QString& message, bool error);
    QString translate(const char* key) const;
    QString dateText(const QDateTime& date) const;
    Line expiringLine(QString title, QString type, QString state, const QDateTime& expiry) const;

    const Translations& catalogue_;
    ServiceAddresses addresses_;
    ApiKeySignIn key_;
    Clock& clock_;
    std::unique_ptr<Session> session_;
    QList<signing::CertificateRecord> certificates_;
    QList<signing::ProfileRecord> profiles_;
    QList<signing::DeviceRecord> devices_;
    bool busy_ = false;
    bool loaded_ = false;
    QString message_;
    bool messageIsError_ = false;
};
