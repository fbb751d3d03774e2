/*
 * Turns a phased release resource into plain values, from which the percentage of users and the
 * remaining pause days are worked out on demand for a one-line summary.
 */
#include "core/release/PhasedRollout.h"

#include "core/i18n/Translations.h"
#include "core/net/Json.h"

#include <algorithm>
#include <array>

namespace {

// An absent, null or non-integer attribute reads as 0, and a day of 0 gives a share of 0 %.
int number(const Json& attributes, const char* name) {
    const auto found = attributes.find(name);
    return found != attributes.end() && found->is_number_integer() ? found->get<int>() : 0;
}

} // namespace

// COMPLETE is tested first, so a rollout completed on day 3 gives 100, not 5. Otherwise the day is
// clamped to the table: day 4 reads index 3, 10 %, and day 9 counts as 7.
int PhasedRollout::share() const {
    static constexpr std::array<int, 7> shares{1, 2, 5, 10, 20, 50, 100};
    if (state == QLatin1String("COMPLETE")) {
        return 100;
    }
    if (day < 1) {
        return 0;
    }
    return shares[static_cast<std::size_t>(std::min(day, 7) - 1)];
}

int PhasedRollout::pauseDaysLeft() const {
    return std::max(0, kPhasedPauseBudgetDays - pausedDays);
}

PhasedRollout readPhasedRollout(const Json& resource) {
    PhasedRollout rollout;
    rollout.id = json::text(resource, "id");
    const Json& attributes = json::object(resource, "attributes");
    rollout.state = json::optionalText(attributes, "phasedReleaseState").value_or(QString());
    rollout.day = number(attributes, "currentDayNumber");
    rollout.pausedDays = number(attributes, "totalPauseDuration");
    rollout.startDate = json::optionalText(attributes, "startDate").value_or(QString());
    return rollout;
}

QString describePhasedRollout(const PhasedRollout& rollout, const Translations& catalogue) {
    return catalogue.translate(QStringLiteral("release_phased_facts"))
        .arg(rollout.state)
        .arg(rollout.day)
        .arg(rollout.share())
        .arg(rollout.pauseDaysLeft());
}
