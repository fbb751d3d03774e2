#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

struct UploadSession;
struct ServiceAddresses;
class ContentDeliveryClient;

// Checks the form of the Apple ID and the app-specific password before a run. When either is wrong,
// shows one message through showMessage (the Apple ID's text first) and returns true.
bool rejectInvalidCredentials(const UploadSession& session,
                              const std::function<void(const QString&)>& showMessage);

bool isValidAppleId(const QString& appleId);
bool isValidAppSpecificPassword(const QString& password);

// Opens a content-delivery session for the session's account and stores its id, shared secret and
// first provider. Apple's error codes become readable UploadErrors.
QCoro::Task<> authenticateAccount(UploadSession& session, const ContentDeliveryClient& client,
                                  const ServiceAddresses& addresses);
