#pragma once

#include "gui/platform/FileOpenDialog.h"

// Qt's file dialog, which is the native one on Windows and the desktop's on Linux.
class QtFileOpenDialog final : public FileOpenDialog {
public:
    std::optional<QString> chooseFile(QWidget* parent, const QString& title, const QString& extension,
                                      const QString& folder) override;
};
