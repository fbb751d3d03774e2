#pragma once

#include <QString>

#include <optional>

// Why the embedded web browser (Qt WebEngine) cannot start in this process, or nothing when it can.
// Screens that would show a web page offer the system's browser instead: a browser engine that
// refuses to start may take the whole program down with it.
std::optional<QString> embeddedBrowserObstacle();
