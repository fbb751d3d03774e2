/*
 * Builds and runs QFileDialog for opening and saving. chooseFile gets its dialog from makeDialog,
 * which adjusts the proxy model, window size and columns only when Qt draws the dialog itself;
 * chooseSaveFile sets up a plain one. Both block in exec and return the first selected path, or
 * nothing when the dialog is not accepted.
 */
#include "gui/platform/QtFileOpenDialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QTreeView>

namespace {

// The columns of Qt's file model.
enum Column { name = 0, size = 1, type = 2, modified = 3 };

// Qt's file model writes sizes and dates in the system's locale; this writes them in the default one.
class LocaleFileModel final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Rewrites only the displayed text of the size and date columns. Other roles, such as icons,
    // and other columns pass through, as does everything while the source is not a
    // QFileSystemModel.
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files == nullptr || role != Qt::DisplayRole) {
            return QIdentityProxyModel::data(index, role);
        }
        // The index belongs to this proxy; the file model only understands its own indexes.
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case Column::size:
            return files->isDir(source) ? QString() : QLocale().formattedDataSize(files->size(source));
        case Column::modified:
            return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }
};

} // namespace

QFileDialog* QtFileOpenDialog::makeDialog(QWidget* parent, const QString& title, const QString& extension,
                                          const QString& folder) {
    // The filter pattern is matched without regard to case, so "APP.IPA" is offered too.
    const QString filter = extension.toUpper() + QStringLiteral(" (*.") + extension + QLatin1Char(')');
    auto* dialog = new QFileDialog(parent, title, folder, filter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Qt gives this name to the detail list of its own dialog, so finding it tells whether Qt's
    // widgets are in use.
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) {
        return dialog; // a native dialog: it lays itself out
    }
    dialog->setProxyModel(new LocaleFileModel(dialog));
    QSize wanted(900, 560);
    if (const QScreen* screen = parent != nullptr ? parent->screen() : dialog->screen()) {
        // On an available area of 1000 by 600 the limit is 900 by 540, so the width stays and the
        // height drops from 560 to 540.
        wanted = wanted.boundedTo(screen->availableSize() * 9 / 10);
    }
    dialog->resize(wanted);
    if (auto* files = dialog->findChild<QFileSystemModel*>()) {
        // The model reads folders in the background, so the contents can be measured only on this
        // signal; it comes again for other folders as they are loaded.
        QObject::connect(files, &QFileSystemModel::directoryLoaded, view, [view] {
            for (const int column : {Column::size, Column::type, Column::modified}) {
                view->resizeColumnToContents(column);
            }
        });
    }
    return dialog;
}

std::optional<QString> QtFileOpenDialog::chooseFile(QWidget* parent, const QString& title,
                                                    const QString& extension, const QString& folder) {
    QFileDialog* dialog = makeDialog(parent, title, extension, folder);
    // A parent would otherwise keep each finished dialog until its own end.
    const std::unique_ptr<QFileDialog> owned(dialog);
    // A folder that does not exist would end up as a file name in the dialog's name box.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog->selectedFiles().constFirst();
}

std::optional<QString> QtFileOpenDialog::chooseSaveFile(QWidget* parent, const QString& title,
                                                        const QString& extension,
                                                        const QString& suggestedPath) {
    const QString filter = extension.toUpper() + QStringLiteral(" (*.") + extension + QLatin1Char(')');
    QFileDialog dialog(parent, title, suggestedPath, filter);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets this one: with ipa, build becomes build.ipa.
    dialog.setDefaultSuffix(extension);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

std::unique_ptr<FileOpenDialog> createFileOpenDialog() {
    return std::make_unique<QtFileOpenDialog>();
}
