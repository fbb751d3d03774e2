#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The program's icons are line drawings in assets/icons (drawn with "currentColor"), tinted when
// used, so one file serves every colour and every size stays sharp at any screen scale.
namespace ui {

// The icon ":/icons/<name>.svg" in the given colour; the disabled mode is drawn faded.
QIcon icon(const QString& name, const QColor& colour);

// A bundled picture as it is (":/flags/cn.svg", ":/images/icon.svg"), rendered at the requested size.
QIcon imageIcon(const QString& resourcePath);

// One rendering of a bundled SVG; the colour replaces "currentColor" when given.
QPixmap renderSvg(const QString& resourcePath, const QSize& size, qreal devicePixelRatio,
                  const QColor& colour = QColor());

} // namespace ui
