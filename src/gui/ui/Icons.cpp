/*
 * Turns bundled SVG files into pixmaps and icons. `icon` and `imageIcon` wrap a resource path in
 * an icon engine, and each paint or pixmap request to that engine goes through `renderSvg`, which
 * reads the file, tints it and draws it at the asked size. The engine keeps no rendered pixmap, so
 * a new size or screen scale needs no invalidation, at the price of parsing the SVG each time.
 */
#include "gui/ui/Icons.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

namespace ui {

namespace {

// A file that cannot be opened gives empty data, which the renderer in `renderSvg` rejects, so the
// icon comes out transparent.
QByteArray svgSource(const QString& resourcePath, const QColor& colour) {
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray source = file.readAll();
    if (colour.isValid()) {
        // HexRgb carries no alpha, so a translucent colour tints as if it were opaque.
        source.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
    }
    return source;
}

// Renders the SVG afresh for every size the style asks for.
class SvgIconEngine final : public QIconEngine {
public:
    SvgIconEngine(QString resourcePath, QColor colour)
        : resourcePath_(std::move(resourcePath))
        , colour_(std::move(colour)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, render(rect.size(), ratio, mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        return render(size, 1.0, mode);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        return render(size, scale, mode);
    }

    // A vector picture fills whatever size is asked for, so nothing is rounded to a stored size.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QIconEngine* clone() const override { return new SvgIconEngine(resourcePath_, colour_); }

    QString key() const override { return QStringLiteral("brenlow-svg"); }

private:
    QPixmap render(const QSize& size, qreal ratio, QIcon::Mode mode) const {
        QPixmap pixmap = renderSvg(resourcePath_, size, ratio, colour_);
        if (mode != QIcon::Disabled) {
            return pixmap;
        }
        // `pixmap.size()` counts device pixels: 24x24 at ratio 2 is 48x48. The copy takes the same
        // ratio before painting starts, so that the picture drawn at (0, 0) covers it exactly.
        QPixmap faded(pixmap.size());
        faded.setDevicePixelRatio(pixmap.devicePixelRatio());
        faded.fill(Qt::transparent);
        QPainter painter(&faded);
        painter.setOpacity(0.4);
        painter.drawPixmap(0, 0, pixmap);
        return faded;
    }

    QString resourcePath_;
    QColor colour_;
};

} // namespace

QPixmap renderSvg(const QString& resourcePath, const QSize& size, qreal devicePixelRatio,
                  const QColor& colour) {
    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    // A painter cannot open on a null pixmap, so an empty size becomes a single transparent pixel.
    QPixmap pixmap(pixels.isEmpty() ? QSize(1, 1) : pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svgSource(resourcePath, colour));
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keep the picture's proportions (flags are not square) and centre it.
        QSizeF drawn = renderer.defaultSize();
        // A 60x40 picture in a 48x48 pixmap scales to 48x32 and starts 8 pixels down.
        drawn.scale(QSizeF(pixmap.size()), Qt::KeepAspectRatio);
        const QRectF target(
            QPointF((pixmap.width() - drawn.width()) / 2, (pixmap.height() - drawn.height()) / 2), drawn);
        renderer.render(&painter, target);
    }
    // Set last because the target above is in device pixels; an earlier ratio would make the
    // painter scale it a second time.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon icon(const QString& name, const QColor& colour) {
    return QIcon(new SvgIconEngine(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"), colour));
}

QIcon imageIcon(const QString& resourcePath) {
    return QIcon(new SvgIconEngine(resourcePath, QColor()));
}

} // namespace ui
