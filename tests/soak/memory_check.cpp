/*
 * Reads a saved device state and holds it against a separate resolution of the schedule for the
 * local date of one instant. The slots are compared one by one, and the saved clock is run forward
 * to the instant and reduced to an offset within the week. Differences go into the JSON record and
 * do not fail the call; only a state that cannot be read does.
 */
#include "soak/memory_check.h"

#include "soak/world.h"

namespace halvo::soak {

bool CHECK_MEMORY(const std::string& state_text, const std::vector<Line>& lines,
                  const Location& place, const Zone& zone, std::int64_t unix_now,
                  nlohmann::json& record, std::string& error) {
    sim::DeviceMemory memory;
    std::int64_t saved_at = 0;
    if (!deserialize_memory(state_text, memory, saved_at, error)) return false;
    const std::int64_t local = unix_now + 60LL * zone.offset_minutes(unix_now);
    const int minute_of_day = static_cast<int>(local % 86400 / 60);
    // Covers 23:58 up to 00:03, so the two minutes before midnight count as well as those after
    // it.
    bool grace = minute_of_day < 3 || minute_of_day >= 1438;
    if (!zone.changes(unix_now - 300, unix_now).empty()) grace = true;

    using namespace std::chrono;
    const year_month_day date{sys_days(days(local / 86400))};
    const Expected want = RESOLVE(lines, date, place, zone);
    nlohmann::json table = nlohmann::json::array();
    for (int slot = 0; slot < sim::EVENT_PLACES; ++slot) {
        const std::string d = DIFFERENCE(want[static_cast<std::size_t>(slot)],
                                         memory.events[static_cast<std::size_t>(slot)]);
        if (!d.empty()) table.push_back("slot " + std::to_string(slot) + " " + d);
    }
    // The clock ran on since the file was saved (the simulator saves on every change).
    constexpr std::int64_t WEEK = 7 * 86400;
    const std::int64_t device =
        (memory.clock_ms / 1000 + std::max<std::int64_t>(0, unix_now - saved_at)) % WEEK;
    // Day 0 gives 3, so Monday is 0 and the week begins at Monday's midnight.
    const std::int64_t weekday = ((local / 86400) % 7 + 7 + 3) % 7; // 1970-01-01: a Thursday
    // Both clocks wrap weekly, so the difference is folded to the shorter way round: device 5
    // against local 604795 gives -604790, then 10 s ahead.
    std::int64_t off = (device - (weekday * 86400 + local % 86400)) % WEEK;
    if (off > WEEK / 2) off -= WEEK;
    if (off < -WEEK / 2) off += WEEK;
    nlohmann::json modules = nlohmann::json::object();
    for (int i = 0; i < sim::HOUSECODES * sim::UNITS; ++i)
        if (memory.modules[static_cast<std::size_t>(i)].on)
            modules[std::string(1, static_cast<char>('A' + i / sim::UNITS)) +
                    std::to_string(i % sim::UNITS + 1)] = true;
    record = {{"local", LOCAL_TEXT(zone, unix_now)},
              {"grace", grace},
              {"status", memory.has_data},
              {"table", table},
              {"clock_off_s", off},
              {"modules", modules}};
    return true;
}

} // namespace halvo::soak
