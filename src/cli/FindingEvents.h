#pragma once

#include "core/net/JsonFwd.h"

class Translations;
namespace validate {
struct Finding;
}

namespace cli {
// The `finding` event of the JSON output (validate --json, upload --json): code, severity,
// message, fix, path.
Json findingEvent(const validate::Finding& finding, const Translations& catalogue);
} // namespace cli
