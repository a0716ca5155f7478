/*
 * Plays the device's end of the serial line, driven entirely by its owner's calls. receive()
 * gathers sync, command byte and payload; execute() hands the frame to a handler that changes
 * memory_ and plans reply bytes, which shape() may spoil and queue() stamps with the moment each
 * has crossed. Timer events, panel keys and periodic reports go through pending_ instead, which
 * empties only while no frame is open and no reply byte is left to take. Timing is reckoned from
 * now_, so advance() has to come before receive() or a look at the output, and output_ready()
 * before take_output().
 */
#include "sim/simulated_cp290.h"

#include "sim/device_time.h"
#include "sim/log_words.h"

#include <algorithm>
#include <cstdio>

namespace halvo::sim {

// The device's frame sizes, checksums and function codes are written here (and its housecode
// table in memory.cpp) on purpose apart from the host's encodings in src/protocol/: the
// simulator is an independent check of the programs, so a wrong entry on one side shows.
namespace {

constexpr int SYNC_MIN = 5;                    // the shortest run of 0xFF that opens a frame
constexpr int ACK_FF = 6;                      // 0xFF bytes that open every reply
constexpr std::int64_t BYTE_THIRDS = 50;       // 10 bits at 600 baud: 1/60 s
constexpr std::size_t MAX_PENDING = 256;       // reports held back while a host keeps the line busy
constexpr std::uint8_t SELF_TEST_FIRST = 0xFF; // the self-test's first byte carries nothing

// Payload bytes after each command byte; -1 for a byte that is no command.
int payload_length(std::uint8_t command) {
    // The lengths include the closing checksum where a command has one: command 3 is 2 address
    // bytes, 8 record bytes and 1 checksum, so 11. Command 0 carries only the housecode, without a
    // checksum.
    switch (command) {
    case 0: return 1;
    case 1: return 5;
    case 2: return 4;
    case 3: return 11;
    case 4:
    case 5:
    case 7: return 0;
    default: return -1;
    }
}

// Adds in a wider type and keeps the low eight bits, so a carry past 0xFF is dropped: 0x62 + 0x00
// + 0x80 + 0x60 is 0x142 and gives 0x42.
std::uint8_t sum(std::initializer_list<std::uint8_t> bytes) {
    unsigned total = 0;
    for (std::uint8_t b : bytes) total += b;
    return static_cast<std::uint8_t>(total);
}

// Rounds up so that the ms returned is one at which output_ready() already agrees: 50 thirds give
// 17 ms (51 thirds), whereas 16 ms (48 thirds) would wake the owner too early.
Millis ceil_ms(std::int64_t thirds) {
    return (thirds + THIRDS - 1) / THIRDS;
}

// The whole ms a clock drifting `per_day` ms a day gains over `real` ms, with `rest` (the part of
// a ms carried over, in ms x ms/day) added first; floored, so no ms is lost or doubled.
Millis drift_whole(Millis real, Millis per_day, Millis rest) {
    // Integer division rounds towards zero, so a negative total with a remainder needs one less: a
    // total of -1 gives -1, not 0, and leaves DAY_MS - 1 as the rest. The rest therefore stays
    // between 0 and DAY_MS - 1 for a slow clock too.
    const Millis total = real * per_day + rest;
    Millis whole = total / DAY_MS;
    if (total % DAY_MS != 0 && total < 0) --whole;
    return whole;
}

} // namespace

Cp290::Cp290(Cp290Options options) : options_(options) {}

// --- time -------------------------------------------------------------------------------------

void Cp290::advance(Millis now) {
    // Each pass finds the earliest thing due, moves there and handles all that is due at that
    // moment. Several minutes can pass in one call, and their events still run one after the
    // other.
    while (now > now_) {
        // Step from one happening to the next, so each sees the clock as it was then.
        Millis next = now_ + real_ms_for(MINUTE_MS - memory_.clock_ms % MINUTE_MS);
        if (frame_open()) next = std::min(next, last_byte_at_ + options_.frame_timeout_ms);
        if (faults_.unsolicited_every_ms > 0) {
            // The first report comes a full interval after the fault is noticed; -1 marks a
            // schedule not yet begun, and switching the fault off puts it back so that a later
            // start counts afresh.
            if (next_unsolicited_ < 0) next_unsolicited_ = now_ + faults_.unsolicited_every_ms;
            next = std::min(next, next_unsolicited_);
        } else {
            next_unsolicited_ = -1;
        }
        if (faults_.noise_until_ms > now_) {
            if (next_noise_ < 0) next_noise_ = now_;
            next = std::min(next, next_noise_);
        } else {
            next_noise_ = -1;
        }
        next = std::max(next, now_);
        // Nothing more falls due by `now`, so the rest of the time passes in one move without any
        // action.
        if (next > now) {
            move_clock_to(now);
            break;
        }
        const Millis before = now_;
        // Taken before the move, because afterwards the position within the minute has wrapped and
        // no longer tells whether a boundary was crossed.
        const Millis in_minute = memory_.clock_ms % MINUTE_MS;
        const Millis moved = move_clock_to(next);
        if (frame_open() && now_ >= last_byte_at_ + options_.frame_timeout_ms) {
            log("frame given up after " + std::to_string(options_.frame_timeout_ms) +
                " ms of silence");
            // Clearing all three returns reception to waiting for a sync, so the host's next frame
            // isn't taken for the missing payload of this one.
            ff_run_ = 0;
            need_ = 0;
            payload_.clear();
        }
        if (next_unsolicited_ >= 0 && now_ >= next_unsolicited_) {
            next_unsolicited_ = now_ + faults_.unsolicited_every_ms;
            if (!faults_.silent) {
                send_unsolicited(faults_.unsolicited.empty()
                                     ? report(memory_.base_housecode, 0x80, 0x00, FUNCTION_ON)
                                     : faults_.unsolicited);
            }
        }
        if (next_noise_ >= 0 && now_ >= next_noise_) {
            // At least 1 ms ahead: with an interval of 0 the noise would be due again at the same
            // moment and the loop would never get past it.
            next_noise_ = now_ + std::max<Millis>(1, faults_.noise_every_ms);
            if (!faults_.silent) send_noise();
        }
        // Only a clock that runs onto a minute starts its events, not one set to it.
        if (now_ > before && in_minute + moved >= MINUTE_MS) on_minute();
    }
    // A frame given up in the loop frees the line but sends nothing by itself; reports held back
    // behind it go out here.
    release_pending();
}

// Mirrors the due times that advance() works through, and adds the next output byte. A source
// added to one has to be added to the other, or the owner sleeps past it.
Millis Cp290::next_wakeup() const {
    Millis next = now_ + real_ms_for(MINUTE_MS - memory_.clock_ms % MINUTE_MS);
    if (auto out = next_output_time()) next = std::min(next, *out);
    if (frame_open()) next = std::min(next, last_byte_at_ + options_.frame_timeout_ms);
    if (faults_.unsolicited_every_ms > 0 && next_unsolicited_ >= 0)
        next = std::min(next, next_unsolicited_);
    // Noise that advance() has not yet scheduled counts as due now, so the owner calls advance()
    // and the schedule starts.
    if (faults_.noise_until_ms > now_) next = std::min(next, next_noise_ < 0 ? now_ : next_noise_);
    // A byte that has crossed but was not taken has a time in the past; the maximum turns that
    // into now.
    return std::max(next, now_);
}

Millis Cp290::move_clock_to(Millis now) {
    const Millis elapsed = now - now_;
    Millis moved = elapsed;
    if (faults_.drift_ms_per_day != 0 && elapsed > 0) {
        // The drift in whole ms, the rest kept for the next step.
        const Millis whole = drift_whole(elapsed, faults_.drift_ms_per_day, drift_rest_);
        // Keeps what the whole ms did not use up. Without it a small drift would vanish when time
        // moves in short steps, since each step alone comes to less than 1 ms.
        drift_rest_ += elapsed * faults_.drift_ms_per_day - whole * DAY_MS;
        moved += whole;
    }
    // A clock slowed by more than real time itself stands still; it does not run backwards.
    if (moved < 0) moved = 0;
    memory_.clock_ms = (memory_.clock_ms + moved) % WEEK_MS;
    now_ = now;
    return moved;
}

Millis Cp290::real_ms_for(Millis clock_ms) const {
    const Millis d = faults_.drift_ms_per_day;
    if (d == 0) return clock_ms;
    // The least real time whose clock movement (as move_clock_to reckons it) reaches clock_ms.
    Millis r = std::max<Millis>(1, (clock_ms * DAY_MS - drift_rest_) / (DAY_MS + d));
    const auto moved = [&](Millis real) { return real + drift_whole(real, d, drift_rest_); };
    while (r > 1 && moved(r - 1) >= clock_ms) --r;
    while (moved(r) < clock_ms) ++r;
    return r;
}

// Changes only the device's clock; now_ stays, so the line's timing is not affected and no event
// runs.
void Cp290::let_time_pass(Millis ms) {
    if (ms <= 0) return;
    // After a week every one-day event is gone; only the position within the week matters then.
    bool vacated = false;
    Millis left = ms;
    // Goes from midnight to midnight, since one-day events are vacated by the day that ended.
    // Eight crossings take in each weekday at least once.
    for (int crossings = 0; left > 0 && crossings < 8; ++crossings) {
        const Millis to_midnight = DAY_MS - memory_.clock_ms % DAY_MS;
        if (left < to_midnight) {
            memory_.clock_ms += left;
            left = 0;
            break;
        }
        const int ended = static_cast<int>(memory_.clock_ms / DAY_MS);
        memory_.clock_ms = (memory_.clock_ms + to_midnight) % WEEK_MS;
        left -= to_midnight;
        ++day_serial_;
        for (EventRecord& e : memory_.events) {
            if ((e.mode == MODE_TODAY || e.mode == MODE_TOMORROW) && (e.days & (1u << ended))) {
                e = EventRecord{};
                vacated = true;
            }
        }
    }
    // Time is left here only if the loop used up its crossings, and then the clock stands at
    // midnight, so left / DAY_MS is exactly the midnights still to count. Ten days from Monday
    // 00:00: eight crossed above, two added here, and the clock ends on Thursday.
    memory_.clock_ms = (memory_.clock_ms + left % WEEK_MS) % WEEK_MS;
    day_serial_ += static_cast<std::uint64_t>(left / DAY_MS);
    if (vacated) changed();
}

void Cp290::on_minute() {
    if (faults_.silent) return;
    const ClockTime t = clock();
    // The midnight work comes before the events: yesterday's one-day events must be gone, and
    // SECURITY minutes must be drawn with the new day's number. The day that ended is (t.day + 6)
    // % 7, so Monday (0) gives Sunday (6).
    if (t.hour == 0 && t.minute == 0) {
        ++day_serial_;
        vacate_one_day_events((t.day + 6) % 7);
    }
    for (int n = 0; n < EVENT_PLACES; ++n) {
        const EventRecord& e = memory_.events[n];
        if (e.vacant() || !(e.days & (1u << t.day)) || e.hour != t.hour) continue;
        switch (e.mode) {
        case MODE_NORMAL:
        case MODE_TODAY:
        case MODE_TOMORROW:
            if (e.minute == t.minute) run_event(n);
            break;
        case MODE_SECURITY:
            if (security_minute(n) == t.minute) run_event(n);
            break;
        default: break; // a mode the device does not know never runs
        }
    }
}

void Cp290::vacate_one_day_events(int ended_day) {
    bool any = false;
    for (int n = 0; n < EVENT_PLACES; ++n) {
        EventRecord& e = memory_.events[n];
        if ((e.mode == MODE_TODAY || e.mode == MODE_TOMORROW) && (e.days & (1u << ended_day))) {
            log("timer event " + std::to_string(n) + ": " + mode_name(e.mode) +
                " event done, place vacant");
            e = EventRecord{};
            any = true;
        }
    }
    if (any) changed();
}

// The key holds the hour in its low byte, the place from bit 8 and the day count from bit 16, all
// mixed with the seed. It does not change within an hour, so on_minute() compares each minute of
// that hour with the same pick, and a run with the same seed repeats it.
int Cp290::security_minute(int place) const {
    const EventRecord& e = memory_.events[place];
    const std::uint64_t key =
        options_.seed ^ (day_serial_ << 16) ^ (static_cast<std::uint64_t>(place) << 8) ^ e.hour;
    return static_cast<int>(MIX(key) % 60);
}

// The modules change first, then the report is handed over, and the save comes last. The report
// may wait in pending_ behind a command, but the modules have followed at once.
void Cp290::run_event(int place) {
    const EventRecord& e = memory_.events[place];
    const std::string action = power_line(e.housecode, e.units_1_8, e.units_9_16, e.level_function);
    log("timer event " + std::to_string(place) + ": " + action);
    send_unsolicited(report(e.housecode, e.units_1_8, e.units_9_16, e.level_function));
    changed();
}

void Cp290::press(const PanelPress& key) {
    if (faults_.silent) return;
    const std::string action =
        power_line(key.housecode, key.units_1_8, key.units_9_16, key.level_function);
    log("front panel: " + action);
    send_unsolicited(report(key.housecode, key.units_1_8, key.units_9_16, key.level_function));
    changed();
}

// Applies the command to the modules it addresses and returns the wording for the log. It doesn't
// save; the callers call changed() themselves.
std::string Cp290::power_line(std::uint8_t housecode, std::uint8_t units_1_8,
                              std::uint8_t units_9_16, std::uint8_t level_function) {
    const int letter = housecode_index(housecode);
    for (int unit : selected_units(units_1_8, units_9_16)) {
        // Modules lie housecode by housecode in one array, with units counted from 1: index 1,
        // unit 3 is place 1 * 16 + 3 - 1 = 18.
        Module& m = memory_.modules[letter * UNITS + unit - 1];
        switch (level_function & 0x0F) {
        case FUNCTION_ON: m = Module{true, 0}; break;
        // Only the switch changes here, whereas ON builds a fresh module with level 0.
        case FUNCTION_OFF: m.on = false; break;
        case FUNCTION_DIM_REPORTED:
        // The level sits in the high four bits and the function in the low four, so a high nibble
        // of 7 stores level 7.
        case FUNCTION_DIM: m = Module{true, static_cast<std::uint8_t>(level_function >> 4)}; break;
        default: break; // other X-10 functions leave lamp and appliance modules as they are
        }
    }
    return action_words(housecode, units_1_8, units_9_16, level_function);
}

// --- the clock and the memory -------------------------------------------------------------------

ClockTime Cp290::clock() const {
    // Each remainder strips the larger units before the division: 90,061,000 ms is day 1,
    // 01:01:01.
    const Millis c = memory_.clock_ms;
    return ClockTime{static_cast<int>(c / DAY_MS), static_cast<int>(c % DAY_MS / HOUR_MS),
                     static_cast<int>(c % HOUR_MS / MINUTE_MS),
                     static_cast<int>(c % MINUTE_MS / SECOND_MS)};
}

void Cp290::load(const DeviceMemory& memory) {
    memory_ = memory;
    // The remainder of a negative number is negative, so a week is added and the remainder taken
    // again: -1,000 becomes one second before the week's end. The rest of the code divides the
    // clock into days and needs it from 0 to below WEEK_MS.
    memory_.clock_ms = ((memory_.clock_ms % WEEK_MS) + WEEK_MS) % WEEK_MS;
}

const Module& Cp290::module(char letter, int unit) const {
    // A letter without a code gives index -1; with units 1 to 16 the position is then negative,
    // becomes a huge size_t, and at() throws instead of reading another module.
    const int code = housecode_code(letter);
    const int index = code < 0 ? -1 : housecode_index(static_cast<std::uint8_t>(code));
    return memory_.modules.at(static_cast<std::size_t>(index * UNITS + unit - 1));
}

std::uint8_t Cp290::status() const {
    return faults_.status_zero ? 0 : memory_.has_data ? 1 : 0;
}

// The sinks are optional; without one the line is dropped.
void Cp290::log(const std::string& line) {
    if (log_) log_(line);
}

void Cp290::changed() {
    if (save_) save_(memory_);
}

std::vector<std::uint8_t> Cp290::report(std::uint8_t housecode, std::uint8_t units_1_8,
                                        std::uint8_t units_9_16,
                                        std::uint8_t level_function) const {
    // Only the function goes into the report: its nibble shares a byte with the housecode, which
    // leaves no room for the dim level.
    std::uint8_t function = level_function & 0x0F;
    if (function == FUNCTION_DIM) function = FUNCTION_DIM_REPORTED;
    const std::uint8_t first = static_cast<std::uint8_t>((housecode & 0xF0) | function);
    const std::uint8_t base = memory_.base_housecode;
    // Units 9 to 16 go before units 1 to 8, the reverse of the parameters. The checksum covers the
    // four bytes after the status, not the sync or the status.
    return {0xFF,       0xFF,      0xFF,     0xFF,
            0xFF,       0xFF,      status(), first,
            units_9_16, units_1_8, base,     sum({first, units_9_16, units_1_8, base})};
}

// --- reception ----------------------------------------------------------------------------------

void Cp290::receive(std::uint8_t byte) {
    if (faults_.silent) return;
    // Comes before the byte is looked at, so even a byte outside any frame cuts off what the
    // device was still sending.
    withdraw_undelivered();
    last_byte_at_ = now_;
    // Tested before the sync, because inside a payload 0xFF is ordinary data and must not be
    // counted as the start of a new frame.
    if (need_ > 0) {
        payload_.push_back(byte);
        if (--need_ == 0) execute();
        return;
    }
    if (byte == 0xFF) {
        ++ff_run_;
        return;
    }
    const int length = payload_length(byte);
    // A longer run than SYNC_MIN is accepted too. The test comes before the count is cleared
    // below, so a byte that is no command uses up the sync and the host has to send a new one.
    if (ff_run_ >= SYNC_MIN) {
        if (length < 0) {
            log("byte " + hex(byte) + " after the sync is no command; ignored");
        } else {
            command_ = byte;
            payload_.clear();
            need_ = static_cast<std::size_t>(length);
            // Commands 4, 5 and 7 have no payload to wait for, so they run on the command byte
            // itself.
            if (need_ == 0) execute();
        }
    }
    // Anything else lies outside a frame and is dropped without a word.
    ff_run_ = 0;
}

void Cp290::execute() {
    // Closes the frame; frame_open() would otherwise still report a command in progress and block
    // release_pending() below.
    ff_run_ = 0;
    need_ = 0;
    switch (command_) {
    case 0: command_0(); break;
    case 1: command_1(); break;
    case 2: command_2(); break;
    case 3: command_3(); break;
    case 4: command_4(); break;
    case 5: command_5(); break;
    case 7: command_7(); break;
    default: break;
    }
    payload_.clear();
    // Usually does nothing, since the reply just queued still counts as in progress and
    // take_output() releases the reports later. It matters when short_reply is 0 and no reply byte
    // was queued.
    release_pending();
}

std::vector<Cp290::Planned> Cp290::ack() const {
    std::vector<Planned> bytes(ACK_FF, Planned{0xFF, 0});
    bytes.push_back(Planned{status(), 0});
    return bytes;
}

void Cp290::command_0() {
    const std::uint8_t code = payload_[0];
    memory_.base_housecode = code;
    memory_.events.fill(EventRecord{});
    // Set before ack() is built, so this very reply already carries the new status.
    memory_.has_data = true;
    log("command 0: base housecode " + housecode_words(code) + ", timer events erased");
    changed();
    reply(ack());
}

void Cp290::command_1() {
    const std::uint8_t level_function = payload_[0], housecode = payload_[1];
    const std::uint8_t units_9_16 = payload_[2], units_1_8 = payload_[3];
    const std::uint8_t expected = sum({level_function, housecode, units_9_16, units_1_8});
    if (payload_[4] != expected) {
        log("command 1: checksum " + hex(payload_[4]) + " does not match " + hex(expected) +
            "; nothing sent");
        // A bad checksum is still acknowledged; the host can tell only by the report that doesn't
        // follow.
        reply(ack());
        return;
    }
    log("command 1: direct command");
    log(power_line(housecode, units_1_8, units_9_16, level_function));
    changed();
    std::vector<Planned> bytes = ack();
    // The report is part of the reply here, not an unsolicited one: the acknowledge goes out at
    // once, the first report byte waits out the power-line time, and the command stays in progress
    // until the last byte is taken.
    const std::vector<std::uint8_t> r = report(housecode, units_1_8, units_9_16, level_function);
    for (std::size_t i = 0; i < r.size(); ++i)
        bytes.push_back(Planned{r[i], i == 0 ? options_.power_line_ms : 0});
    reply(std::move(bytes));
}

void Cp290::command_2() {
    const std::uint8_t minute = payload_[0], hour = payload_[1], day_bit = payload_[2];
    const std::uint8_t expected = sum({minute, hour, day_bit});
    int day = -1;
    // Accepts exactly one of the low seven bits: 0x04 is day 2, while 0x00, 0x03 and 0x80 leave
    // day at -1 and are refused below.
    for (int d = 0; d < 7; ++d)
        if (day_bit == (1u << d)) day = d;
    if (payload_[3] != expected) {
        log("command 2: checksum " + hex(payload_[3]) + " does not match " + hex(expected) +
            "; clock not set");
    } else if (minute > 59 || hour > 23 || day < 0) {
        log("command 2: " + std::to_string(hour) + ":" + std::to_string(minute) + " day " +
            hex(day_bit) + " is no time; clock not set");
    } else {
        // The seconds start at zero, as the frame carries none.
        memory_.clock_ms = day * DAY_MS + hour * HOUR_MS + minute * MINUTE_MS;
        memory_.has_data = true;
        log("command 2: clock set to " + std::string(day_name(day)) + " " + two_digits(hour) + ":" +
            two_digits(minute));
        changed();
    }
    reply(ack());
}

void Cp290::command_3() {
    // The address comes low byte first and counts bytes, eight to a place: 0x10 0x00 is address
    // 16, place 2.
    const unsigned address = payload_[0] | (payload_[1] << 8);
    const EventRecord record = EventRecord::from_bytes(&payload_[2]);
    const auto b = record.bytes();
    // Covers the eight record bytes only, so a wrong address is caught by the range and
    // multiple-of-eight test, not by the checksum.
    const std::uint8_t expected = sum({b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]});
    const int place = static_cast<int>(address / 8);
    if (address % 8 != 0 || place >= EVENT_PLACES) {
        log("command 3: address " + hex(address >> 8) + hex(address).substr(2) +
            " is no event place; not stored");
    } else if (payload_[10] != expected) {
        log("command 3: checksum " + hex(payload_[10]) + " does not match " + hex(expected) +
            "; event " + std::to_string(place) + " not stored");
    } else {
        memory_.events[place] = record;
        if (record.vacant()) {
            log("command 3: event " + std::to_string(place) + " cleared");
        } else {
            log("command 3: event " + std::to_string(place) + " stored: " + mode_name(record.mode) +
                ", " + days_words(record.days) + ", " + two_digits(record.hour) + ":" +
                two_digits(record.minute) + ", " +
                action_words(record.housecode, record.units_1_8, record.units_9_16,
                             record.level_function));
        }
        changed();
    }
    reply(ack());
}

void Cp290::command_4() {
    const ClockTime t = clock();
    const auto minute = static_cast<std::uint8_t>(t.minute);
    const auto hour = static_cast<std::uint8_t>(t.hour);
    const auto day_bit = static_cast<std::uint8_t>(1u << t.day);
    const std::uint8_t base = memory_.base_housecode;
    log("command 4: status request");
    std::vector<Planned> bytes = ack();
    // The checksum covers the four values, not the status byte of the acknowledge before them.
    for (std::uint8_t b : {minute, hour, day_bit, base, sum({minute, hour, day_bit, base})})
        bytes.push_back(Planned{b, 0});
    reply(std::move(bytes));
}

void Cp290::command_5() {
    std::vector<Planned> bytes = ack();
    unsigned total = 0;
    int used = 0;
    // The places go out in order, eight bytes for a used one and a single 0xFF for a vacant one,
    // so the upload's length depends on how many are used.
    for (const EventRecord& e : memory_.events) {
        if (e.vacant()) {
            // The marker of a vacant place is not part of the checksum.
            bytes.push_back(Planned{0xFF, 0});
            continue;
        }
        ++used;
        // A copy, so the stored event keeps its own dim function. The checksum below is taken over
        // the bytes as sent, with the reported function in them.
        EventRecord sent = e;
        if ((sent.level_function & 0x0F) == FUNCTION_DIM)
            sent.level_function =
                static_cast<std::uint8_t>((sent.level_function & 0xF0) | FUNCTION_DIM_REPORTED);
        for (std::uint8_t b : sent.bytes()) {
            bytes.push_back(Planned{b, 0});
            total += b;
        }
    }
    bytes.push_back(Planned{static_cast<std::uint8_t>(total), 0});
    log("command 5: upload of " + std::to_string(used) + (used == 1 ? " event" : " events"));
    reply(std::move(bytes));
}

void Cp290::command_7() {
    const std::uint8_t result = faults_.self_test_result;
    log("command 7: self-test, result " + std::to_string(result) +
        "; timer events and clock erased");
    // The base housecode is left as it was; only events, clock and the has_data flag go.
    memory_.events.fill(EventRecord{});
    memory_.clock_ms = 0;
    memory_.has_data = false;
    changed();
    // The self-test delay hangs on this extra first byte, and the result takes the place of the
    // status after the six 0xFF.
    std::vector<Planned> bytes{Planned{SELF_TEST_FIRST, options_.self_test_delay_ms}};
    bytes.insert(bytes.end(), ACK_FF, Planned{0xFF, 0});
    bytes.push_back(Planned{result, 0});
    reply(std::move(bytes));
}

// --- transmission -------------------------------------------------------------------------------

void Cp290::reply(std::vector<Planned> bytes) {
    // Command 7 has one byte ahead of its acknowledge, so bad_ack_byte has to count from 1 there.
    queue(shape(std::move(bytes), command_ == 7 ? 1 : 0), true);
}

// The order of the steps fixes what the indices mean: corrupt_byte and drop_byte count in the full
// reply, short_reply counts what is left after the drop, and the extra report is put in front
// last, so none of them counts its bytes.
std::vector<Cp290::Planned> Cp290::shape(std::vector<Planned> bytes, int ack_start) {
    Faults& f = faults_;
    const bool any = f.short_reply >= 0 || f.drop_byte >= 0 || f.corrupt_byte >= 0 ||
                     f.bad_ack_byte >= 0 || f.report_inside_exchange;
    if (!any || f.replies == 0 || (f.only_command >= 0 && f.only_command != command_)) return bytes;
    // Counts each reply that gets this far, even one too short for the chosen index to hit; a
    // negative count is left alone and never runs out.
    if (f.replies > 0) --f.replies;
    if (f.bad_ack_byte >= 0 && f.bad_ack_byte < ACK_FF) {
        const std::size_t at = static_cast<std::size_t>(ack_start + f.bad_ack_byte);
        if (at < bytes.size()) bytes[at].value = f.bad_ack_value;
    }
    if (f.corrupt_byte >= 0 && static_cast<std::size_t>(f.corrupt_byte) < bytes.size())
        bytes[static_cast<std::size_t>(f.corrupt_byte)].value = f.corrupt_value;
    if (f.drop_byte >= 0 && static_cast<std::size_t>(f.drop_byte) < bytes.size()) {
        const auto at = bytes.begin() + f.drop_byte;
        // The device's own wait before the dropped byte still passes.
        if (at + 1 != bytes.end()) (at + 1)->delay += at->delay;
        bytes.erase(at);
    }
    if (f.short_reply >= 0 && static_cast<std::size_t>(f.short_reply) < bytes.size())
        bytes.resize(static_cast<std::size_t>(f.short_reply));
    if (f.report_inside_exchange) {
        std::vector<Planned> inside;
        for (std::uint8_t b : report(memory_.base_housecode, 0x80, 0x00, FUNCTION_ON))
            inside.push_back(Planned{b, 0});
        bytes.insert(bytes.begin(), inside.begin(), inside.end());
    }
    return bytes;
}

void Cp290::queue(const std::vector<Planned>& bytes, bool is_reply) {
    // Starts when the line is free or now, whichever is later, so a new message never overlaps
    // bytes still crossing. Paced from 0 on an idle line, a seven-byte acknowledge ends at 350
    // thirds, which output_ready() sees at 117 ms.
    std::int64_t t = std::max(now_ * THIRDS, line_free_);
    for (const Planned& p : bytes) {
        t += p.delay * THIRDS + (options_.paced ? BYTE_THIRDS : 0);
        out_.push_back(Out{p.value, t, is_reply});
        if (is_reply) ++reply_bytes_;
    }
    line_free_ = t;
}

void Cp290::withdraw_undelivered() {
    std::size_t withdrawn_reply = 0;
    // Times rise towards the back of what queue() appends, so popping from there stops at the
    // first byte already across. Bytes that have crossed stay for the host to take.
    while (!out_.empty() && out_.back().ready > now_ * THIRDS) {
        if (out_.back().reply) ++withdrawn_reply;
        out_.pop_back();
    }
    if (withdrawn_reply > 0) {
        // reply_bytes_ must match the reply bytes in out_; if it stayed too high,
        // command_in_progress() would hold back reports for good.
        reply_bytes_ -= withdrawn_reply;
        log("reply cut short by " + std::to_string(withdrawn_reply) +
            " bytes: the host is sending");
    }
    // Frees the line from now on; otherwise the next reply would wait for the time slots of bytes
    // no longer sent.
    line_free_ = out_.empty() ? now_ * THIRDS : std::max(out_.back().ready, now_ * THIRDS);
}

void Cp290::send_unsolicited(std::vector<std::uint8_t> bytes) {
    // When full, the oldest report is lost and the newest kept.
    if (pending_.size() >= MAX_PENDING) pending_.pop_front();
    pending_.push_back(std::move(bytes));
    release_pending();
}

void Cp290::release_pending() {
    if (command_in_progress()) return;
    while (!pending_.empty()) {
        std::vector<Planned> bytes;
        for (std::uint8_t b : pending_.front()) bytes.push_back(Planned{b, 0});
        pending_.pop_front();
        // Queued as no reply, so reply_bytes_ stays as it is and a report doesn't hold back the
        // next one.
        queue(bytes, false);
    }
}

bool Cp290::command_in_progress() const {
    // A reply counts until the host has taken its last byte, not merely until that byte has
    // crossed.
    return frame_open() || reply_bytes_ > 0;
}

bool Cp290::output_ready() const {
    return !out_.empty() && out_.front().ready <= now_ * THIRDS;
}

std::uint8_t Cp290::peek_output() const {
    return out_.front().value;
}

std::uint8_t Cp290::take_output() {
    const Out byte = out_.front();
    out_.pop_front();
    // Taking the last reply byte ends the exchange, and this is where reports that waited for it
    // are queued.
    if (byte.reply && --reply_bytes_ == 0) release_pending();
    return byte.value;
}

std::optional<Millis> Cp290::next_output_time() const {
    if (out_.empty()) return std::nullopt;
    return ceil_ms(out_.front().ready);
}

} // namespace halvo::sim
