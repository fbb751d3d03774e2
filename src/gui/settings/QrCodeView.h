#pragma once

#include <QWidget>

#include <memory>

namespace qrcodegen {
class QrCode;
}

// A QR code of a text: dark square modules on a light square with a quiet zone of four modules,
// error correction level L, the smallest version that holds the text's UTF-8 bytes. Every module is
// drawn a whole number of pixels wide so that cameras read it at any size.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kQuietModules = 4;

    explicit QrCodeView(QWidget* parent = nullptr);
    ~QrCodeView() override;

    void setText(const QString& text);
    QString text() const { return text_; }
    // Modules per side without the quiet zone (0 before a text is set).
    int moduleCount() const;
    // The symbol's version, 1 to 40 (0 before a text is set).
    int version() const;

    QSize sizeHint() const override { return {172, 172}; }
    // Three pixels a module for a version-2 symbol with its quiet zone: still read at a glance.
    QSize minimumSizeHint() const override { return {100, 100}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    std::unique_ptr<qrcodegen::QrCode> code_;
};
