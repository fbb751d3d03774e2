#pragma once

#include "core/net/JsonFwd.h"

#include <QString>

class Translations;

// A phased release as App Store Connect reports it.
struct PhasedRollout {
    QString id;
    QString state;      // INACTIVE, ACTIVE, PAUSED, COMPLETE
    int day = 0;        // currentDayNumber: 1 to 7 while it runs
    int pausedDays = 0; // totalPauseDuration
    QString startDate;

    // The share of users (percent) that get the update on the rollout's current day: Apple's 1, 2, 5,
    // 10, 20, 50 and 100 % over seven days.
    int share() const;
    // Days a rollout may still stay paused: pauses total at most 30 days.
    int pauseDaysLeft() const;
};

inline constexpr int kPhasedPauseBudgetDays = 30;

PhasedRollout readPhasedRollout(const Json& resource);
// "ACTIVE, day 3 of 7, 5 % of users, 28 pause days left", in the catalogue's language.
QString describePhasedRollout(const PhasedRollout& rollout, const Translations& catalogue);
