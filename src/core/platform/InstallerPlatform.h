#pragma once

#include <QString>

// How this operating system's edition takes a downloaded installer of a newer version.
struct InstallerPlatform {
    QString manifestKey;   // the update manifest's key that holds this edition's installer address
    QString fileExtension; // of the installer, when its address names no plain file
    QString typeHint;      // media type handed to the launcher with the file
    // true: the installer's signature is verified and the file opened; false: the file is only shown
    // in the file manager and never run by the program.
    bool runsInstaller = false;
};

InstallerPlatform installerPlatform();
