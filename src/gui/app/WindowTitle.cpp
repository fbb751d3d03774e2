/*
 * Builds the window title from the version constant and sets it, reporting on stdout and returning
 * early when handed a null window.
 */
#include "gui/app/WindowTitle.h"

#include "BrenlowVersion.h"

#include <QWidget>

#include <cstdio>

QString windowTitleFor(const QString& version) {
    return QStringLiteral("Brenlow v") + version;
}

void setWindowTitle(QWidget* window) {
    if (window == nullptr) {
        std::fputs("设置窗口标题失败: the window is gone\n", stdout);
        std::fflush(stdout);
        return;
    }
    window->setWindowTitle(windowTitleFor(QString::fromLatin1(kBrenlowVersion)));
}
