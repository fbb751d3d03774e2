#pragma once

#include "gui/platform/FileOpenDialog.h"

class QFileDialog;

// Qt's file dialog, which is the native one on Windows and the desktop's on Linux.
class QtFileOpenDialog final : public FileOpenDialog {
public:
    std::optional<QString> chooseFile(QWidget* parent, const QString& title, const QString& extension,
                                      const QString& folder) override;
    std::optional<QString> chooseSaveFile(QWidget* parent, const QString& title, const QString& extension,
                                          const QString& suggestedPath) override;

    // The dialog chooseFile runs, not yet shown. Where it is Qt's own (no native one), its sizes and
    // dates are written in the interface language (QLocale's default, which Qt's file model leaves to
    // the system's locale), and its window is wide enough for its columns, which take the width of
    // their contents once the folder has been read.
    static QFileDialog* makeDialog(QWidget* parent, const QString& title, const QString& extension,
                                   const QString& folder);
};
