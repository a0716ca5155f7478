// Any bytes as an event file given to the restore, against the simulated CP-290 in working order.
// A file that holds 128 whole slot records restores: the table holds the file's slots, the count
// its defined ones, and exactly those events were sent, in slot order, each in its download form,
// so that the device's memory holds them and nothing else. Any other file changes nothing: the
// table, the count and the device's memory stay as they were, and nothing is sent.

#include "console/errors.h"
#include "context/context.h"
#include "events/event_table.h"
#include "fuzz_check.h"
#include "link/transfer.h"
#include "storage/save_restore.h"
#include "support/fakes.h"
#include "support/simulated_aux.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using namespace halvo;
using namespace halvo::fuzz;
using namespace halvo::test;

namespace {

// The file read by the format's rules: 128 records, a vacant one the single element 0x00FF.
// False when the file ends before the 128th record is whole.
bool read_file(const std::uint8_t* data, std::size_t size, EventTable& table) {
    std::size_t at = 0;
    auto element = [&](std::uint16_t& value) {
        if (at + 2 > size) return false;
        value = static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        return true;
    };
    for (TIMER_EVENT& slot : table) {
        if (!element(slot.MODE)) return false;
        if (slot.MODE == 0x00FF) continue;
        for (std::uint16_t* field : {&slot.DAYS, &slot.HOUR, &slot.MINUTE, &slot.UNITS_1_8,
                                     &slot.UNITS_9_16, &slot.HOUSECODE_CODE, &slot.LEVEL_FUNCTION})
            if (!element(*field)) return false;
    }
    return true;
}

std::array<std::uint8_t, 8> low_bytes(const TIMER_EVENT& e) {
    return {
        static_cast<std::uint8_t>(e.MODE),           static_cast<std::uint8_t>(e.DAYS),
        static_cast<std::uint8_t>(e.HOUR),           static_cast<std::uint8_t>(e.MINUTE),
        static_cast<std::uint8_t>(e.UNITS_1_8),      static_cast<std::uint8_t>(e.UNITS_9_16),
        static_cast<std::uint8_t>(e.HOUSECODE_CODE), static_cast<std::uint8_t>(e.LEVEL_FUNCTION)};
}

bool same_table(const EventTable& a, const EventTable& b) {
    for (std::size_t n = 0; n < a.size(); ++n) {
        const TIMER_EVENT& x = a[n];
        const TIMER_EVENT& y = b[n];
        if (x.MODE != y.MODE || x.DAYS != y.DAYS || x.HOUR != y.HOUR || x.MINUTE != y.MINUTE ||
            x.UNITS_1_8 != y.UNITS_1_8 || x.UNITS_9_16 != y.UNITS_9_16 ||
            x.HOUSECODE_CODE != y.HOUSECODE_CODE || x.LEVEL_FUNCTION != y.LEVEL_FUNCTION)
            return false;
    }
    return true;
}

// The frames of one restore after the erase: command 3 for each defined slot, in slot order.
std::vector<std::uint8_t> expected_downloads(const EventTable& table) {
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < EVENT_SLOTS; ++n) {
        const TIMER_EVENT& slot = table[static_cast<std::size_t>(n)];
        if (slot.MODE == VACANT) continue;
        bytes.insert(bytes.end(), 16, 0xFF);
        bytes.push_back(3);
        bytes.push_back(static_cast<std::uint8_t>((n % 32) * 8));
        bytes.push_back(static_cast<std::uint8_t>(n / 32));
        unsigned sum = 0;
        for (std::uint8_t b : low_bytes(slot)) {
            bytes.push_back(b);
            sum += b;
        }
        bytes.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckedConsole console;
    FakeErrors errors;
    ScriptedKeyboard keyboard;
    keyboard.lines = {"EVENTS", "", ""};
    FakePause pause;
    MemoryFiles files;
    files.files["EVENTS.X10"] = Bytes(data, data + size);
    sim::SimulatedAux aux(sim::Cp290Options{.paced = false});

    // A device that already holds two events, read into the table as start-up does.
    sim::DeviceMemory memory;
    memory.has_data = true;
    memory.events[3] = sim::EventRecord{8, 0x7F, 6, 30, 0x80, 0x00, 0x60, 0x02};
    memory.events[100] = sim::EventRecord{4, 0x01, 22, 0, 0x00, 0x01, 0xC0, 0x75};
    aux.device().load(memory);

    Ports ports;
    ports.console = &console;
    ports.errors = &errors;
    ports.keyboard = &keyboard;
    ports.aux = &aux;
    ports.files = &files;
    ports.pause = &pause;
    Context ctx = MAKE_CONTEXT(ports);
    std::string error;
    FUZZ_CHECK(aux.open("AUX", error), "the simulated device did not open: " + error);
    ctx.AUX_FILE = true;
    FUZZ_CHECK(UPLOAD_EVENTS(ctx), "the simulated device's upload arrived damaged");
    FUZZ_CHECK(ctx.EVENTS_USED == 2, "the upload did not find the device's two events");

    const EventTable before = ctx.EVENT_TABLE;
    const std::int16_t used_before = ctx.EVENTS_USED;
    const sim::DeviceMemory memory_before = aux.device().memory();
    const std::size_t written_before = aux.written().size();

    EventTable expected = before;
    const bool whole = read_file(data, size, expected);

    try {
        RESTORE_EVENTS(ctx);
    } catch (const END_ERROR&) {
        FUZZ_CHECK(false, "the restore asked for more than the file name and one RETURN");
    } catch (const LINK_ERROR& e) {
        FUZZ_CHECK(false, std::string("the working device failed: ") + e.what());
    }
    FUZZ_CHECK(console.check.at_rest(), "console stream: " + console.check.fault());

    const std::vector<std::uint8_t> sent(
        aux.written().begin() + static_cast<std::ptrdiff_t>(written_before), aux.written().end());
    if (!whole) {
        FUZZ_CHECK(same_table(ctx.EVENT_TABLE, before), "a partial file changed the table");
        FUZZ_CHECK(ctx.EVENTS_USED == used_before, "a partial file changed EVENTS_USED");
        FUZZ_CHECK(sent.empty(), "a partial file sent " + std::to_string(sent.size()) + " bytes");
        FUZZ_CHECK(aux.device().memory() == memory_before, "a partial file changed the device");
        return 0;
    }

    FUZZ_CHECK(same_table(ctx.EVENT_TABLE, expected), "the table is not the file's");
    FUZZ_CHECK(ctx.EVENTS_USED == COUNT_DEFINED(expected),
               "EVENTS_USED " + std::to_string(ctx.EVENTS_USED) + " after restoring " +
                   std::to_string(COUNT_DEFINED(expected)) + " events");
    // The erase: a status request and two base-housecode changes, then the downloads.
    constexpr std::size_t ERASE_BYTES = 17 + 18 + 18;
    FUZZ_CHECK(sent.size() >= ERASE_BYTES && sent[16] == 4 && sent[17 + 16] == 0 &&
                   sent[35 + 16] == 0,
               "the restore did not erase the device first");
    const std::vector<std::uint8_t> downloads(sent.begin() + ERASE_BYTES, sent.end());
    FUZZ_CHECK(downloads == expected_downloads(expected),
               "the events sent are not the file's defined slots in their download form");
    for (int n = 0; n < EVENT_SLOTS; ++n) {
        const TIMER_EVENT& slot = expected[static_cast<std::size_t>(n)];
        const sim::EventRecord want = slot.MODE == VACANT
                                          ? sim::EventRecord{}
                                          : sim::EventRecord::from_bytes(low_bytes(slot).data());
        FUZZ_CHECK(aux.device().event(n) == want,
                   "the device's event " + std::to_string(n) + " is not the one restored");
    }
    return 0;
}
