/*
 * Computes a repeatable set of timer events from their index alone and delivers it as device
 * memory or as file bytes. The file form is made from the memory form, so both hold the same
 * events in the same places.
 */
#include "bench_events.h"

namespace halvo::bench {

namespace {

constexpr std::uint8_t SUNDAY = 0x40;

// For k = 20: 20:20, units 5 and 10, housecode E, and a dim with 4 in the high four bits.
sim::EventRecord event_number(int k) {
    sim::EventRecord e;
    e.mode = sim::MODE_NORMAL;
    e.days = SUNDAY;
    e.hour = static_cast<std::uint8_t>(k % 24);
    e.minute = static_cast<std::uint8_t>(k * 7 % 60);
    const int unit = k % 16 + 1;
    const int second_unit = (k + 5) % 16 + 1;
    for (int u : {unit, second_unit}) {
        // The lowest unit takes the highest bit: unit 1 is 0x80 in its byte, unit 10 is 0x40 in
        // the other.
        if (u <= 8)
            e.units_1_8 = static_cast<std::uint8_t>(e.units_1_8 | (1u << (8 - u)));
        else
            e.units_9_16 = static_cast<std::uint8_t>(e.units_9_16 | (1u << (16 - u)));
    }
    e.housecode = static_cast<std::uint8_t>(sim::housecode_code(static_cast<char>('A' + k % 16)));
    switch (k % 3) {
    case 0: e.level_function = sim::FUNCTION_ON; break;
    case 1: e.level_function = sim::FUNCTION_OFF; break;
    default: e.level_function = static_cast<std::uint8_t>(k % 16 * 16 + sim::FUNCTION_DIM); break;
    }
    return e;
}

} // namespace

sim::DeviceMemory bench_memory(int count) {
    sim::DeviceMemory m;
    m.has_data = true;
    m.base_housecode = static_cast<std::uint8_t>(sim::housecode_code('A'));
    m.clock_ms = 12 * sim::HOUR_MS;
    // Multiplying before dividing spreads the places: 3 events land at 0, 42 and 85. A count of 0
    // never reaches the division.
    for (int k = 0; k < count; ++k) m.events[k * sim::EVENT_PLACES / count] = event_number(k);
    return m;
}

std::vector<std::uint8_t> bench_event_file(int count) {
    const sim::DeviceMemory m = bench_memory(count);
    std::vector<std::uint8_t> bytes;
    for (const sim::EventRecord& e : m.events) {
        if (e.vacant()) {
            bytes.insert(bytes.end(), {0xFF, 0x00});
            continue;
        }
        for (std::uint8_t b : e.bytes()) bytes.insert(bytes.end(), {b, 0x00});
    }
    return bytes;
}

} // namespace halvo::bench
