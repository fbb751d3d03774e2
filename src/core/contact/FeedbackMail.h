#pragma once

#include <QString>

class Launcher;

// The feedback mail handed to the user's mail client: nothing is sent by Brenlow itself.
namespace feedback {

// The text's UTF-8 bytes, each written as "%" and two upper-case hexadecimal digits, except the
// characters A-Z a-z 0-9 - _ . ! ~ * ' ( ) that stay as they are.
QString percentEncode(const QString& text);

// "ipa上传工具使用反馈 - " + category, the same in both languages.
QString subject(const QString& category);

// "分类：" + category + "\n描述：\n" + the trimmed description + "\n    ".
QString body(const QString& category, const QString& description);

// "mailto:" + mailbox + "?subject=" + encoded subject + "&body=" + encoded body.
QString mailAddress(const QString& mailbox, const QString& category, const QString& description);

// Opens the address with the user's mail client. False when the system has none for "mailto:" or it
// could not be started; the feedback screen then shows `cannot_open_mail`.
bool openMail(Launcher& launcher, const QString& address);

} // namespace feedback
