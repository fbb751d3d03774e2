#pragma once

#include <QWidget>

class Launcher;
class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class Translations;

namespace ui {
class AppBar;
}

// A short message to the support mailbox through the user's own mail client: a category (issue or
// suggestion, suggestion chosen at first), a description, and Send, which hands a prepared "mailto:"
// address to the system. Nothing is sent by Brenlow, and the screen keeps what was typed.
class FeedbackScreen : public QWidget {
    Q_OBJECT
public:
    enum class Category { Issue, Suggestion };

    FeedbackScreen(Translations& catalogue, Launcher& launcher, QString mailbox, QWidget* parent = nullptr);

    // The chosen option's label in the current language: `feedback_issue` or `feedback_suggestion`.
    QString category() const;
    void setCategory(Category category);
    // Builds the mail address and opens it; `cannot_open_mail` when the system has no mail client.
    void send();

    ui::AppBar* appBar() const { return bar_; }
    QLabel* categoryHeading() const { return categoryHeading_; }
    QRadioButton* issueOption() const { return issue_; }
    QRadioButton* suggestionOption() const { return suggestion_; }
    QLabel* descriptionHeading() const { return descriptionHeading_; }
    QPlainTextEdit* descriptionField() const { return description_; }
    QPushButton* sendButton() const { return send_; }

    void retranslate();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeSendButton();

    Translations& catalogue_;
    Launcher& launcher_;
    QString mailbox_;
    ui::AppBar* bar_;
    QWidget* body_;
    QLabel* categoryHeading_;
    QButtonGroup* options_;
    QRadioButton* issue_;
    QRadioButton* suggestion_;
    QLabel* descriptionHeading_;
    QPlainTextEdit* description_;
    QPushButton* send_;
};
