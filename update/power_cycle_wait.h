// Waiting for an instrument to be switched off and on: it leaves the VISA
// search and comes back under the same serial number.
#pragma once

#include "platform/clock.h"

#include <chrono>
#include <functional>
#include <string>

namespace meterload {

enum class PowerCycleEnd { CameBack, TimedOut, Stopped };

// What one search tells of the instrument. A search that failed (the library
// would not load, its resource manager would not open, the search reported
// an error) tells nothing either way.
enum class SearchSays { Attached, Absent, Unknown };

struct PowerCycleWatch {
    std::function<bool()> stop;    // asked between searches; true ends the wait
    std::function<void()> left;    // once the instrument has left the search
    std::function<void()> silent;  // once, when it is back but does not answer yet
};

// How often the search runs while it waits.
inline constexpr std::chrono::milliseconds kPowerCyclePoll{500};
// After it is back on the bus, before it is asked anything: an instrument
// enumerates before its firmware has started answering, and its loader may
// still answer meanwhile.
inline constexpr std::chrono::milliseconds kPowerCycleSettle{1000};

// One search of `visaLibrary` for the instrument `serial`.
SearchSays LookFor(Clock& clock, const std::string& visaLibrary, bool libraryHeldElsewhere, const std::string& serial);

// Sleeps until `until` in short steps; false when `stop` said so meanwhile.
bool PauseUnlessStopped(Clock& clock, std::chrono::microseconds until, const std::function<bool()>& stop);

// Runs `look` every kPowerCyclePoll until a search that worked misses the
// instrument, then until one finds it again (and kPowerCycleSettle more), for
// at most `timeout` in all. An instrument that never leaves has not been
// switched off: it still runs what it ran before, so it is not asked.
PowerCycleEnd AwaitPowerCycle(Clock& clock, const std::function<SearchSays()>& look, std::chrono::milliseconds timeout,
                              const PowerCycleWatch& watch);

// The same with LookFor as the search.
PowerCycleEnd AwaitPowerCycle(Clock& clock, const std::string& visaLibrary, bool libraryHeldElsewhere,
                              const std::string& serial, std::chrono::milliseconds timeout,
                              const PowerCycleWatch& watch);

}  // namespace meterload
