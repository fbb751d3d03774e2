#pragma once

#include "core/net/JsonFwd.h"

#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <utility>
#include <vector>

// One downloadable form of the new version: its address and the SHA-256 the download must match.
struct UpdateAsset {
    QString url;
    QString sha256; // lower-case hex; empty when the manifest gives none
};

// The version record that the update host publishes at "/uploader/version.json".
struct UpdateManifest {
    QString version;
    QString description;
    QString downloadUrlAndroid;
    QString downloadUrlIos;
    QString downloadUrlWindows; // empty when absent
    QString downloadUrlLinux;   // empty when absent
    bool forceUpdate = false;
    QString sha256; // the installer's SHA-256 in lower-case hex; empty when the manifest gives none
    // "assets": per platform ("linux", "windows"), per format ("deb", "exe"), an address and its
    // SHA-256 (docs/update-manifest.md).
    std::map<std::pair<QString, QString>, UpdateAsset> assets;

    // The installer address under one of the manifest's download keys ("download_url_windows", ...);
    // empty for an unknown key or an absent address.
    QString installerAddress(const QString& manifestKey) const;

    // The asset of one platform and format from "assets"; when there is none, the address under the
    // flat key (empty: none) with the manifest's "sha256". Empty when neither gives an address.
    UpdateAsset assetFor(const QString& platform, const QString& format, const QString& manifestKey) const;
};

// Reads the keys and their types. A missing required key, a key of another type, or a "sha256" that
// is not 64 hexadecimal digits raises an error; null counts as absent for the optional keys. In
// "assets" every platform is an object of formats, every format an object with a text "url" and an
// optional "sha256".
UpdateManifest parseUpdateManifest(const Json& manifest);

// The dot-separated decimal parts of a version. Raises FormatError for a part that is not a decimal
// number and for a version with fewer than three parts.
std::vector<qint64> versionParts(const QString& version);

// Whether remote is newer than current, comparing the first three parts as numbers (later parts are
// ignored). Raises what versionParts raises for either version.
bool isNewerVersion(const QString& current, const QString& remote);

// The installer's file name in the Downloads folder, made by the program: the address's last path
// segment when it is a plain file name (letters, digits, dot, dash, underscore, not starting with a
// dot, at most 200 characters, no device name of Windows) that ends in the edition's extension,
// otherwise "Brenlow-Setup-" + version + extension. Never a name the server suggests, and never
// another kind of file (an .msi, .ps1 or .js would be opened by another program).
QString installerFileName(const QUrl& address, const QString& version, const QString& extension);
