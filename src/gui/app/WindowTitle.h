#pragma once

#include <QString>

class QWidget;

// "Brenlow v" followed by the version, e.g. "Brenlow v1.4.2".
QString windowTitleFor(const QString& version);

// Gives the window the title for the program's version. When there is no window to name, a console
// line says so and nothing else happens.
void setWindowTitle(QWidget* window);
