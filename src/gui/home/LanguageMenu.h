#pragma once

#include <QPushButton>

class QLabel;
class QMenu;
class Translations;

// The language menu of the home screen's app bar. Its face is the language icon, the current
// language's name ("中文", "EN", or "语言" for any other language) and a drop-down arrow; the
// entries carry the flags of China and of the United Kingdom, drawn from bundled images, and the
// entry of the current language is checked.
class LanguageMenu : public QPushButton {
    Q_OBJECT
public:
    explicit LanguageMenu(Translations& catalogue, QWidget* parent = nullptr);

    // The name on the face for a language code.
    static QString faceName(const QString& languageCode);
    QString faceText() const;
    QMenu* entries() const { return menu_; }
    void retranslate();

private:
    Translations& catalogue_;
    QLabel* name_;
    QMenu* menu_;
};
