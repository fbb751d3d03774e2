#pragma once

// Included into every test source (see tests/CMakeLists.txt): gtest must see these in every
// translation unit, or its printer instantiations differ between files.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << bytes.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << "[\n";
    for (const QString& text : list) {
        *os << "  \"" << text.toStdString() << "\"\n";
    }
    *os << ']';
}
