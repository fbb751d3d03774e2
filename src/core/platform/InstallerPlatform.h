#pragma once

#include <QString>

// How this installation of the program takes a downloaded installer of a newer version.
struct InstallerPlatform {
    // The update manifest's flat key that holds this edition's installer address, used when the
    // manifest's "assets" have no entry for it; empty when there is none.
    QString manifestKey;
    QString fileExtension; // of the installer, when its address names no plain file
    QString typeHint;      // media type handed to the launcher with the file
    // true: the file is opened (after the signature check below, where there is one); false: the file
    // is only shown in the file manager and never run by the program.
    bool runsInstaller = false;
    // The manifest's "assets" entry: platform ("windows", "linux") and format ("exe", "deb"). An empty
    // format with no manifest key: this installation takes no installer (a build from the sources),
    // and Update Now opens the product's download page.
    QString assetPlatform;
    QString assetFormat;
    // With runsInstaller: true, the installer's own signature must be trusted before it is opened
    // (Authenticode); false, the manifest's SHA-256 is the check and the system's package installer
    // asks before it installs anything.
    bool verifiesSignature = true;
};

InstallerPlatform installerPlatform();
