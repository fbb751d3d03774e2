#include "core/platform/EmbeddedBrowser.h"

// Qt WebEngine ships with its helper process in the installation; nothing stops it beforehand.
std::optional<QString> embeddedBrowserObstacle() {
    return std::nullopt;
}
