// Renders an SVG into a square PNG with Qt Svg (the renderer the program itself uses), e.g. the product
// icon: assets/images/icon.png from assets/images/icon.svg at 512 px.
//   g++ -std=c++20 -fPIC tools/render-svg.cpp -o /tmp/render-svg $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
//   QT_QPA_PLATFORM=offscreen /tmp/render-svg assets/images/icon.svg assets/images/icon.png 512
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const int size = QString::fromLocal8Bit(argv[3]).toInt();
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid())
        return 1;
    QSizeF s = renderer.defaultSize();
    s.scale(size, size, Qt::KeepAspectRatio);
    QImage image(s.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p);
    p.end();
    return image.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
