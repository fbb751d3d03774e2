#pragma once

#include <QString>

#include <exception>
#include <string>

// The one error vocabulary of Brenlow. Every error that a step can raise derives from Error, and its
// text() is exactly the line the step log shows for it.
class Error : public std::exception {
public:
    explicit Error(QString text);
    const QString& text() const noexcept { return text_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    QString text_;
    std::string utf8_;
};

// The error of every upload step: its text is its message, nothing added.
class UploadError : public Error {
public:
    explicit UploadError(const QString& message)
        : Error(message) {}
    const QString& message() const noexcept { return text(); }
};

// A plain failure carrying a message; shown as "Exception: " + message.
class GeneralError : public Error {
public:
    explicit GeneralError(const QString& message);
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

// A value of the wrong kind where a step expected another (a JSON member, a property-list value).
class TypeMismatchError : public Error {
public:
    explicit TypeMismatchError(const QString& message)
        : Error(QStringLiteral("TypeError: ") + message) {}
};

// A text that should hold a number and does not.
class FormatError : public Error {
public:
    explicit FormatError(const QString& message)
        : Error(QStringLiteral("FormatException: ") + message) {}
};

// A file that cannot be opened, read, written or measured.
class FileSystemError : public Error {
public:
    explicit FileSystemError(const QString& message)
        : Error(QStringLiteral("FileSystemException: ") + message) {}
};

// The text of any exception: ours carry their own; anything else is reported as a general error.
QString errorText(const std::exception& e);
