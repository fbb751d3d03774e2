#pragma once

#include "core/plist/PlistValue.h"

#include <QString>

class Translations;
struct UploadSession;

// Writes AppStoreInfo<n>.plist, the XML description of the IPA that travels with it, and records its
// path, name and size in the session. Returns false (after a console line) on every handled failure;
// a version or identifier that is not a text, or a session without ipaFileName, raises instead.
// The IPA is read as every command reads it; its refusals are in the catalogue's language.
bool writeAssetDescription(UploadSession& session, const Translations* catalogue);

// The description dictionary for an IPA whose Info.plist is given.
PlistDict assetDescription(const PlistDict& infoPlist, const QString& ipaFileName, qint64 ipaFileSize);

// A new, empty file "AppStoreInfo" + random number + ".plist" in the user's private temporary
// folder; created exclusively (another random name is drawn when one is taken). Returns its path.
QString makeAssetDescriptionPath();
