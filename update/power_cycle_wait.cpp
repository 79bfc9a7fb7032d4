/*
 * Watches VISA searches until the instrument with a given serial first drops out of a search that
 * worked and then shows up again. LookFor turns one search into Attached, Absent or Unknown.
 * AwaitPowerCycle polls such a search against one deadline, pausing in short steps that the
 * watch's stop callback can cut short. The string overload plugs LookFor in as that search. An
 * Unknown result never counts as the instrument leaving or coming back.
 */
#include "update/power_cycle_wait.h"

#include "link/instrument_connection.h"

#include <algorithm>

namespace meterload {

SearchSays LookFor(Clock& clock, const std::string& visaLibrary, bool libraryHeldElsewhere, const std::string& serial)
{
    InstrumentConnection connection(clock, visaLibrary);
    connection.SetLibraryHeldElsewhere(libraryHeldElsewhere);
    const InstrumentSearch search = connection.FindAll();
    if (std::any_of(search.instruments.begin(), search.instruments.end(),
                    [&serial](const FoundInstrument& found) { return found.serial == serial; })) {
        return SearchSays::Attached;
    }
    // A search that missed the serial but did not complete gives Unknown, not Absent, so a failed
    // search is never taken as the instrument leaving.
    return search.complete ? SearchSays::Absent : SearchSays::Unknown;
}

bool PauseUnlessStopped(Clock& clock, std::chrono::microseconds until, const std::function<bool()>& stop)
{
    constexpr std::chrono::milliseconds kStep{100};
    while (clock.Now() < until) {
        if (stop && stop()) {
            return false;
        }
        // Wakes at least every 100 ms to ask stop again, and never sleeps past until.
        clock.SleepUntil(std::min<std::chrono::microseconds>(until, clock.Now() + kStep));
    }
    // Asks stop once more after the last step, so a stop during the final sleep still returns
    // false.
    return !(stop && stop());
}

PowerCycleEnd AwaitPowerCycle(Clock& clock, const std::function<SearchSays()>& look, std::chrono::milliseconds timeout,
                              const PowerCycleWatch& watch)
{
    const std::chrono::microseconds deadline = clock.Now() + timeout;
    bool gone = false;
    for (;;) {
        // The next search is timed from when this one started: with kPowerCyclePoll at 500 ms, a
        // search that takes 300 ms leaves a 200 ms pause.
        const std::chrono::microseconds searched = clock.Now();
        const SearchSays says = look();
        if (!gone && says == SearchSays::Absent) {
            gone = true;
            if (watch.left) {
                watch.left();
            }
        } else if (gone && says == SearchSays::Attached) {
            // The settle pause comes before the deadline check, so it can run past timeout.
            return PauseUnlessStopped(clock, clock.Now() + kPowerCycleSettle, watch.stop) ? PowerCycleEnd::CameBack
                                                                                          : PowerCycleEnd::Stopped;
        }
        if (clock.Now() >= deadline) {
            return PowerCycleEnd::TimedOut;
        }
        if (!PauseUnlessStopped(clock, std::min(deadline, searched + kPowerCyclePoll), watch.stop)) {
            return PowerCycleEnd::Stopped;
        }
    }
}

PowerCycleEnd AwaitPowerCycle(Clock& clock, const std::string& visaLibrary, bool libraryHeldElsewhere,
                              const std::string& serial, std::chrono::milliseconds timeout,
                              const PowerCycleWatch& watch)
{
    return AwaitPowerCycle(
        clock, [&] { return LookFor(clock, visaLibrary, libraryHeldElsewhere, serial); }, timeout, watch);
}

}  // namespace meterload
