/*
 * Draws a button whose face is made of child labels and whose drop-down menu switches the
 * catalogue's language. A click on an entry changes only the catalogue; the face, the check marks
 * and the width follow when localeChanged calls retranslate. This way a language switch made
 * elsewhere updates the menu too.
 */
#include "gui/home/LanguageMenu.h"

#include "core/i18n/Translations.h"
#include "gui/ui/Icons.h"
#include "gui/ui/Theme.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>

namespace {

// Renders at the parent's device pixel ratio to stay sharp on scaled screens. The label ignores
// the mouse, so clicks on it reach the button underneath.
QLabel* iconLabel(const QString& name, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(ui::renderSvg(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"),
                                   QSize(size, size), parent->devicePixelRatioF(),
                                   ui::colour::textSecondary));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A flag for a menu entry. The styled menu draws no check indicator beside an icon, so the icon's "on"
// state (the entry of the current language) carries the mark: a check in a disc of the accent colour
// over the flag's lower right corner.
QIcon flagIcon(const QString& resourcePath) {
    QIcon icon;
    // One pixmap pair per size lets QIcon pick a close match instead of scaling a single image;
    // the ratio of 1.0 makes each exactly side pixels wide.
    for (const int side : {16, 20, 32, 40}) {
        const QPixmap flag = ui::renderSvg(resourcePath, QSize(side, side), 1.0, QColor());
        icon.addPixmap(flag, QIcon::Normal, QIcon::Off);
        // QPixmap shares its data until written to, so painting on this copy leaves the plain flag
        // unmarked.
        QPixmap marked = flag;
        QPainter painter(&marked);
        painter.setRenderHint(QPainter::Antialiasing);
        // For side 20 the disc measures 12.4 and its box starts at 7.6, 7.6, touching the lower
        // right corner. The tick then runs through about (10.9, 14.0), (13.1, 16.2) and (16.8,
        // 11.8).
        const qreal disc = side * 0.62;
        const QRectF badge(side - disc, side - disc, disc, disc);
        painter.setPen(QPen(Qt::white, side / 16.0));
        painter.setBrush(ui::colour::primary);
        painter.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
        QPen tick(Qt::white, side / 10.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(tick);
        painter.setBrush(Qt::NoBrush);
        const QPointF points[] = {badge.topLeft() + QPointF(disc * 0.27, disc * 0.52),
                                  badge.topLeft() + QPointF(disc * 0.44, disc * 0.69),
                                  badge.topLeft() + QPointF(disc * 0.74, disc * 0.34)};
        painter.drawPolyline(points, 3);
        // Painting has to be finished before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(marked, QIcon::Normal, QIcon::On);
        // Active covers the entry under the pointer, which keeps its mark while highlighted.
        icon.addPixmap(marked, QIcon::Active, QIcon::On);
    }
    return icon;
}

} // namespace

LanguageMenu::LanguageMenu(Translations& catalogue, QWidget* parent)
    : QPushButton(parent)
    , catalogue_(catalogue)
    , name_(new QLabel(this))
    , menu_(new QMenu(this)) {
    setObjectName(QStringLiteral("languageMenu"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(40);
    // The radius of 20 is half the fixed height, which rounds the ends fully. The built-in menu
    // indicator is removed because the face brings its own arrow.
    setStyleSheet(
        QStringLiteral(
            "#languageMenu { border: none; border-radius: 20px; background: transparent; padding: 0; }"
            "#languageMenu:hover { background: %1; }"
            "#languageMenu:pressed { background: %2; }"
            "#languageMenu::menu-indicator { image: none; width: 0; }")
            .arg(ui::colour::primarySoft.name(), ui::colour::primarySoft.darker(108).name()));

    name_->setFont(ui::interfaceFont(14, QFont::Medium));
    name_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette namePalette = name_->palette();
    namePalette.setColor(QPalette::WindowText, ui::colour::text);
    name_->setPalette(namePalette);

    auto* face = new QHBoxLayout(this);
    face->setContentsMargins(12, 0, 8, 0);
    face->setSpacing(6);
    face->addWidget(iconLabel(QStringLiteral("language"), 20, this));
    face->addWidget(name_);
    face->addWidget(iconLabel(QStringLiteral("arrow-drop-down"), 20, this));

    // The language names stay in their own language whatever the interface language is.
    menu_->setObjectName(QStringLiteral("languageEntries"));
    QAction* zh = menu_->addAction(flagIcon(QStringLiteral(":/flags/cn.svg")), QStringLiteral("中文"));
    // The data holds the code passed to switchLanguage and compared in retranslate, so it must
    // match the catalogue's codes.
    zh->setData(QStringLiteral("zh"));
    QAction* en = menu_->addAction(flagIcon(QStringLiteral(":/flags/gb.svg")), QStringLiteral("English"));
    en->setData(QStringLiteral("en"));
    // An action group is exclusive by default, so checking one entry unchecks the other.
    auto* group = new QActionGroup(menu_);
    for (QAction* entry : {zh, en}) {
        entry->setCheckable(true);
        group->addAction(entry);
    }
    connect(menu_, &QMenu::triggered, this,
            [this](QAction* action) { catalogue_.switchLanguage(action->data().toString()); });
    setMenu(menu_);

    connect(&catalogue_, &Translations::localeChanged, this, &LanguageMenu::retranslate);
    retranslate();
}

QString LanguageMenu::faceName(const QString& languageCode) {
    if (languageCode == QLatin1String("zh")) {
        return QStringLiteral("中文");
    }
    if (languageCode == QLatin1String("en")) {
        return QStringLiteral("EN");
    }
    return QStringLiteral("语言");
}

QString LanguageMenu::faceText() const {
    return name_->text();
}

void LanguageMenu::retranslate() {
    name_->setText(faceName(catalogue_.languageCode()));
    for (QAction* entry : menu_->actions()) {
        // With a language other than these two, no entry is checked and the face shows its
        // fallback name.
        entry->setChecked(entry->data().toString() == catalogue_.languageCode());
    }
    setToolTip(catalogue_.translate(QStringLiteral("language")));
    // The button has no text of its own to size itself by, so the width is taken from the layout,
    // after the new name is set.
    setMinimumWidth(layout()->minimumSize().width());
}
