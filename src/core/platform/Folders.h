#pragma once

#include <QString>

#include <optional>

// The user's Downloads folder, or nothing when the system names none.
std::optional<QString> downloadsFolder();
