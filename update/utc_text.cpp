/*
 * Formats a signed count of seconds as an ISO 8601 UTC timestamp. It splits the count into days
 * and seconds of day, then turns the days into a calendar date with integer arithmetic alone.
 */
#include "update/utc_text.h"

#include <cstdio>

namespace meterload {
namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without
// gmtime, which is not safe across threads.
void CivilDate(std::int64_t days, int& year, unsigned& month, unsigned& day)
{
    // Shifts the count so each computed year starts in March, which puts the leap day at its end;
    // 146097 is the number of days in a 400-year cycle.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the computed year that began the March before, hence the +1.
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

std::string UtcSecondsText(std::int64_t seconds)
{
    // Floor division for negatives: -1 gives days -1 and secondsOfDay 86399, which is 23:59:59 of
    // the day before day 0.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t secondsOfDay = seconds - days * 86400;
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilDate(days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", year, month, day,
                  static_cast<int>(secondsOfDay / 3600), static_cast<int>(secondsOfDay / 60 % 60),
                  static_cast<int>(secondsOfDay % 60));
    return text;
}

}  // namespace meterload
