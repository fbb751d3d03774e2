#pragma once

#include "core/net/HttpClient.h"
#include "core/signing/SigningClient.h"
#include "core/signing/SigningKey.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

// The work that takes more than one request: a certificate with its .p12, a profile with the team's
// defaults, a profile made again. Shared by the command line, the doctor and the desktop screen.
namespace signing {

struct MadeCertificate {
    CertificateRecord record;
    QString p12Path;
    bool intermediateIncluded = false; // the issuer's certificate could be fetched and is in the .p12
};

// Makes a key here, asks Apple for a certificate of `kind` from its request, and saves key,
// certificate and Apple's intermediate (fetched from the certificate's caIssuers address and checked
// against its signature) as a .p12 at `p12Path` (which must not exist) under `password`. The path is
// checked before the certificate is asked for, so that no certificate is made whose key could not
// be kept.
QCoro::Task<MadeCertificate> createCertificateWithP12(SigningClient& client, const net::HttpClient& http,
                                                      CertificateKind kind, QString p12Path,
                                                      QByteArray password, P12Format format);

// The certificate that issued `certificateDer`, from its caIssuers address; empty when there is none
// or what is found there did not sign it.
QCoro::Task<QByteArray> fetchIssuer(const net::HttpClient& http, QByteArray certificateDer);

// What a new profile is made of.
struct ProfilePlan {
    QString type;               // IOS_APP_STORE, ...
    QString identifier;         // the bundle id's identifier
    QString name;               // empty: "<identifier> <kind> <date>"
    QStringList certificateIds; // empty: the usable ones of the matching kind
    QStringList devices;        // UDIDs; empty or "all": every enabled device (development, ad hoc)
};

// Makes a profile; refuses plans that cannot work before anything is sent (no such bundle id, no
// usable certificate, an unknown UDID) with a SigningError that says why.
QCoro::Task<ProfileRecord> createProfile(SigningClient& client, ProfilePlan plan, QDateTime now);

// Makes profile `id` again with the same name, type, bundle id and devices and the team's current
// usable certificates of its kind (Apple cannot edit a profile: it is deleted, then made anew).
QCoro::Task<ProfileRecord> renewProfile(SigningClient& client, QString id, QDateTime now);

// The file name a profile is saved under: its name with the characters file systems refuse replaced.
QString profileFileName(const QString& profileName);

} // namespace signing
