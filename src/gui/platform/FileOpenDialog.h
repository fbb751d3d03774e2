#pragma once

#include <QString>

#include <memory>
#include <optional>

class QWidget;

// The system's file-open dialog, behind one small interface so that tests can answer it.
class FileOpenDialog {
public:
    virtual ~FileOpenDialog() = default;

    // Lets the user choose one existing file, offering files with the extension (without the dot)
    // first; nothing is read from the file. The dialog opens in `folder`, an existing folder, with
    // nothing typed in its file-name box. Returns the chosen path, or nothing when the user cancels.
    // Modal to `parent`'s window; returns when the dialog has closed.
    virtual std::optional<QString> chooseFile(QWidget* parent, const QString& title, const QString& extension,
                                              const QString& folder) = 0;

    // Lets the user choose where to save a new file with the extension, starting from
    // `suggestedPath` (a folder and a file name). The dialog asks before an existing file is chosen.
    // Returns the chosen path, or nothing when the user cancels.
    virtual std::optional<QString> chooseSaveFile(QWidget* parent, const QString& title,
                                                  const QString& extension, const QString& suggestedPath) = 0;
};

// The platform's dialog (native on Windows).
std::unique_ptr<FileOpenDialog> createFileOpenDialog();
