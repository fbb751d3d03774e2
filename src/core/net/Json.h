#pragma once

#include <nlohmann/json.hpp>

#include <QString>

// Protocol JSON keeps its members in insertion order: request bodies are signed byte for byte.
using Json = nlohmann::ordered_json;

inline std::string toStd(const QString& s) {
    return s.toStdString();
}
inline QString fromStd(const std::string& s) {
    return QString::fromStdString(s);
}
