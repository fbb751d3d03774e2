/*
 * Doubles each ampersand in a copy, leaving the caller's string unchanged.
 */
#include "gui/ui/ButtonText.h"

namespace ui {

QString buttonText(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace ui
