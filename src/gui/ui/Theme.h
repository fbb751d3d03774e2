#pragma once

#include "core/workflow/UploadStatus.h"

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QString>

class QApplication;
class QPushButton;

// The look of the program in one place: a light theme around a blue primary colour. Widgets take
// their colours and metrics from here instead of spelling them out.
namespace ui {

namespace colour {
inline const QColor primary{0x1E, 0x6F, 0xD9};
inline const QColor primaryHover{0x18, 0x60, 0xC2};
inline const QColor primaryPressed{0x14, 0x50, 0xA6};
inline const QColor primarySoft{0xE3, 0xEE, 0xFC}; // tinted surfaces, focus rings, selection
inline const QColor window{0xF3, 0xF5, 0xF9};      // behind the cards
inline const QColor surface{0xFF, 0xFF, 0xFF};     // cards, app bar, dialogs
inline const QColor border{0xD9, 0xDF, 0xE8};
inline const QColor borderStrong{0xA9, 0xB4, 0xC4};
inline const QColor text{0x1F, 0x29, 0x37};
inline const QColor textSecondary{0x5F, 0x6B, 0x7A};
inline const QColor logBackground{0x16, 0x1B, 0x24};
inline const QColor logText{0xD5, 0xDC, 0xE6};
inline const QColor barrier{0x0B, 0x12, 0x20, 0x73}; // behind a modal dialog
inline const QColor snackBackground{0x2B, 0x31, 0x3B};
inline const QColor snackAction{0x8C, 0xB8, 0xFF};
} // namespace colour

namespace metric {
inline constexpr int spacing = 12;      // between blocks
inline constexpr int pagePadding = 20;  // around a screen's content
inline constexpr int radius = 10;       // cards and buttons
inline constexpr int buttonHeight = 44; // full-width buttons
inline constexpr int appBarHeight = 58;
} // namespace metric

// Fusion style, the palette and the application-wide style sheet; call once before the first window.
void applyTheme(QApplication& application);

// The interface font (Latin and Chinese from one family where the system has it) at a pixel size.
QFont interfaceFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// A monospaced font that also carries Chinese glyphs, for the step log.
QFont monospaceFont(int pixelSize);

QColor backgroundOf(UploadState state);
QColor foregroundOf(UploadState state);

// A full-width button drawn in an upload state's colours (the start button, the IPA button, the
// dialogs' raised buttons).
void styleStateButton(QPushButton* button, UploadState state);
// A flat text button in the primary colour (a dialog's Cancel).
void styleTextButton(QPushButton* button);

// The standard ease-out curve: cubic Bezier (0, 0, 0.58, 1).
QEasingCurve easeOut();

} // namespace ui
