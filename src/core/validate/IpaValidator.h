#pragma once

#include "core/validate/Finding.h"
#include "core/validate/IpaScan.h"

#include <QDateTime>

#include <atomic>

namespace validate {

// Checks an IPA the way App Store Connect will, from its own bytes only, on the day `now`: the
// provisioning profiles, the signatures and their entitlements, every Mach-O, the sealed resources,
// every bundle's Info.plist and layout, the privacy manifests, and Apple's requirements in force.
// Reads the archive once (scanIpa). Throws NotAnIpaError when the file is no IPA at all, and
// ValidationCancelled when `cancel` is set.
ValidationReport validateIpa(const QString& path, const QDateTime& now,
                             const std::atomic<bool>* cancel = nullptr,
                             const Translations* catalogue = nullptr);

// The checks alone, over what a scan gathered; throws ValidationCancelled as soon as `cancel` is set.
ValidationReport checkScan(const IpaScan& scan, const QDateTime& now,
                           const std::atomic<bool>* cancel = nullptr);

} // namespace validate
