#pragma once

#include "core/platform/PasswordProtector.h"

#include <string>

// Seals passwords with the Windows data protection of the current user (DPAPI), bound to the
// application by its id as entropy. The sealed value can be opened only by the same Windows user.
class DpapiPasswordProtector : public PasswordProtector {
public:
    explicit DpapiPasswordProtector(const QString& applicationId);

protected:
    std::optional<QByteArray> seal(const QByteArray& plain) override;
    std::optional<QByteArray> open(const QByteArray& sealed) override;

private:
    std::string entropy_;
};
