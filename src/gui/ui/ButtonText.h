#pragma once

#include <QString>

namespace ui {

// Buttons, radio options and menu entries read a single "&" as the marker of a keyboard shortcut and
// draw no "&" for it ("Download & Select" would show as "Download  Select" with an underlined blank).
// The program's texts carry no shortcuts: every "&" is doubled so that the text shows as written.
//
//   button->setText(ui::buttonText(catalogue.translate(QStringLiteral("download_and_select"))));
QString buttonText(const QString& text);

} // namespace ui
