/*
 * Turns a text into a QR matrix with the qrcodegen library and paints it centred in the widget.
 * setText() encodes once and keeps the matrix; paintEvent() only scales and draws it, so a resize
 * needs no new encoding, and nothing is painted before a text is set.
 */
#include "gui/settings/QrCodeView.h"

#include <qrcodegen.hpp>

#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

const QColor kDark(0x11, 0x18, 0x27);
const QColor kLight(0xFF, 0xFF, 0xFF);

} // namespace

QrCodeView::QrCodeView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("qrCode"));
}

// Defaulted here, where qrcodegen::QrCode is a complete type: the unique_ptr cannot delete the
// type the header only forward-declares.
QrCodeView::~QrCodeView() = default;

void QrCodeView::setText(const QString& text) {
    text_ = text;
    const QByteArray utf8 = text.toUtf8();
    const std::vector<std::uint8_t> bytes(utf8.cbegin(), utf8.cend());
    const std::vector<qrcodegen::QrSegment> segments{qrcodegen::QrSegment::makeBytes(bytes)};
    // Level L as it is: the library would otherwise raise the level whenever the version has room.
    code_ = std::make_unique<qrcodegen::QrCode>(qrcodegen::QrCode::encodeSegments(
        segments, qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::MIN_VERSION, qrcodegen::QrCode::MAX_VERSION,
        -1, false));
    setAccessibleName(text);
    update();
}

int QrCodeView::moduleCount() const {
    return code_ ? code_->getSize() : 0;
}

int QrCodeView::version() const {
    return code_ ? code_->getVersion() : 0;
}

void QrCodeView::paintEvent(QPaintEvent*) {
    if (!code_) {
        return;
    }
    // A version-2 symbol has 25 modules, 33 with both quiet zones: in 172 pixels each becomes 172
    // / 33 = 5 wide, 165 are drawn and the origin is (3, 3).
    const int modules = code_->getSize() + 2 * kQuietModules;
    const int side = std::min(width(), height());
    const int scale = std::max(1, side / modules);
    const int drawn = modules * scale;
    const QPoint origin((width() - drawn) / 2, (height() - drawn) / 2);

    QPainter painter(this);
    painter.fillRect(QRect(origin, QSize(drawn, drawn)), kLight);
    const QPoint first = origin + QPoint(kQuietModules * scale, kQuietModules * scale);
    for (int y = 0; y < code_->getSize(); ++y) {
        for (int x = 0; x < code_->getSize(); ++x) {
            if (code_->getModule(x, y)) {
                painter.fillRect(first.x() + x * scale, first.y() + y * scale, scale, scale, kDark);
            }
        }
    }
}
