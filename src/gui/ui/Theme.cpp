/*
 * Turns the shared colours and metrics into what Qt consumes: a palette, fonts and style sheet
 * text. applyTheme() sets the application-wide defaults, while the button functions give single
 * widgets their own sheets, which add to those defaults. Upload state colours pass through
 * backgroundOf() and foregroundOf() before a sheet is built from them. Nothing is cached, so each
 * call builds its result afresh.
 */
#include "gui/ui/Theme.h"

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>

namespace ui {

namespace {

// The hex form has no alpha, so translucent colours take the rgba form: 0B1220 with alpha 0x73
// (115 of 255) becomes rgba(11,18,32,0.451).
QString css(const QColor& c) {
    return c.alpha() == 255 ? c.name(QColor::HexRgb)
                            : QStringLiteral("rgba(%1,%2,%3,%4)")
                                  .arg(c.red())
                                  .arg(c.green())
                                  .arg(c.blue())
                                  .arg(c.alphaF(), 0, 'f', 3);
}

QStringList interfaceFamilies() {
    // Noto Sans CJK covers Latin and Chinese with one design; Windows falls back to its own UI fonts.
    return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei UI"),
            QStringLiteral("Segoe UI"),         QStringLiteral("PingFang SC"),
            QStringLiteral("Noto Sans"),        QStringLiteral("DejaVu Sans")};
}

// The markers follow the order of the arguments: text, surface, border, soft primary, primary. A
// new colour needs the next number and a place at the end.
QString styleSheet() {
    return QStringLiteral(R"(
QToolTip { color: %1; background: %2; border: 1px solid %3; padding: 4px 6px; border-radius: 4px; }
QMenu { background: %2; border: 1px solid %3; border-radius: 8px; padding: 6px; }
QMenu::item { padding: 8px 30px 8px 10px; border-radius: 6px; color: %1; }
QMenu::item:selected { background: %4; }
QMenu::item:checked { color: %5; font-weight: 600; }
QMenu::icon { padding-left: 8px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: rgba(128,128,128,0.45); border-radius: 3px; min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)")
        .arg(css(colour::text), css(colour::surface), css(colour::border), css(colour::primarySoft),
             css(colour::primary));
}

QString stateButtonSheet(const QColor& background, const QColor& foreground) {
    // Lightness runs from 0 to 255. The primary blue (1E6FD9) has about 123 and counts as filled;
    // the soft primary (E3EEFC) has about 239 and does not. Pale backgrounds darken less on hover
    // and press, and get a border derived from the text colour so that their edge shows.
    const bool filled = background.lightness() < 180;
    const QColor hover = filled ? background.darker(110) : background.darker(104);
    const QColor pressed = filled ? background.darker(122) : background.darker(110);
    const QColor borderColour = filled ? background : foreground.lighter(170);
    // Each arg() call fills the lowest markers left, so the calls must stay in marker order. The
    // height is reduced by 2 because min-height leaves out the 1px border above and below: 42 + 2
    // = 44. The disabled rule repeats the normal colours, so a disabled button looks the same as
    // an idle one.
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
               " padding: 0 18px; min-height: %5px; font-weight: 600; text-align: center; }"
               "QPushButton:hover { background: %6; }"
               "QPushButton:pressed { background: %7; }"
               "QPushButton:disabled { background: %1; color: %2; }"
               "QPushButton:focus { outline: none; }")
        .arg(css(background), css(foreground), css(borderColour))
        .arg(metric::radius)
        .arg(metric::buttonHeight - 2)
        .arg(css(hover), css(pressed));
}

} // namespace

void applyTheme(QApplication& application) {
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette palette;
    palette.setColor(QPalette::Window, colour::window);
    palette.setColor(QPalette::WindowText, colour::text);
    palette.setColor(QPalette::Base, colour::surface);
    palette.setColor(QPalette::AlternateBase, colour::window);
    palette.setColor(QPalette::Text, colour::text);
    palette.setColor(QPalette::PlaceholderText, colour::textSecondary);
    palette.setColor(QPalette::Button, colour::surface);
    palette.setColor(QPalette::ButtonText, colour::text);
    palette.setColor(QPalette::Highlight, colour::primary);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, colour::primary);
    palette.setColor(QPalette::ToolTipBase, colour::surface);
    palette.setColor(QPalette::ToolTipText, colour::text);
    // setColor() without a group writes to all groups, so the disabled shades must come after the
    // general ones or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, colour::textSecondary);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, colour::textSecondary);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, colour::textSecondary);
    QApplication::setPalette(palette);
    QApplication::setFont(interfaceFont(14));
    application.setStyleSheet(styleSheet());
}

// Families are tried in list order. The size is in pixels, so it does not follow the screen's
// point scaling, and hinting is asked for vertically only, which leaves horizontal spacing alone.
QFont interfaceFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setFamilies(interfaceFamilies());
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

// The style hint and fixed pitch steer the font matching when none of the named families is
// installed.
QFont monospaceFont(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Cascadia Mono"),
                      QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Microsoft YaHei UI")});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    return font;
}

// fromRgba() keeps the alpha byte, which the plain QRgb constructor of QColor would drop. State
// colours therefore need their alpha set: 0xFF is opaque and 0x00 invisible.
QColor backgroundOf(UploadState state) {
    return QColor::fromRgba(styleOf(state).background);
}

QColor foregroundOf(UploadState state) {
    return QColor::fromRgba(styleOf(state).foreground);
}

// Replaces the button's whole sheet, so it can be called again whenever the state changes.
void styleStateButton(QPushButton* button, UploadState state) {
    button->setStyleSheet(stateButtonSheet(backgroundOf(state), foregroundOf(state)));
    button->setCursor(Qt::PointingHandCursor);
}

void styleTextButton(QPushButton* button) {
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: %2px;"
                       " padding: 0 16px; min-height: 38px; font-weight: 600; }"
                       "QPushButton:hover { background: %3; }"
                       "QPushButton:pressed { background: %4; }")
            .arg(css(colour::primary))
            .arg(metric::radius)
            .arg(css(colour::primarySoft), css(colour::primarySoft.darker(108))));
    button->setCursor(Qt::PointingHandCursor);
}

// The segment starts at (0, 0) implicitly and must end at (1, 1) for a complete curve. It runs
// fast first and slows down: about 34% of the time already gives half of the progress.
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace ui
