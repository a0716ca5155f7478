/*
 * Carries out the interface's commands byte by byte: a run of sync bytes and the command byte,
 * then a payload if there is one, then the acknowledge and any reply. Faults on the line and
 * damaged replies leave a command as one device error with the command's name. Only the status
 * request and the event upload, which change nothing on the interface, are tried a second time
 * after a damaged reply. Waiting for an unasked report sends nothing, and leaves line faults to
 * its caller.
 */
#include "tool/client/client.h"

#include <array>
#include <string>

namespace halvo::tool {

namespace {

constexpr std::uint8_t SELF_TEST_PASSED = 0;
// The gap allowed between two bytes of one report: they follow one another on the line.
constexpr int REPORT_BYTE_GAP_MS = 200;

ToolError device_error(const std::string& message) {
    return {EXIT_DEVICE, message};
}

// A reply that came whole but does not add up.
struct Damaged {
    std::string what;
};

// The most bytes still to come: every place not yet read taken as occupied, and the checksum.
int upload_bytes_left(const UploadReader& reader) {
    // With slot 126 about to start, two slots remain: 2 * EVENT_BYTES + 1, the 1 being the
    // checksum. Bytes already read of the current slot are taken off. Past the last slot only the
    // checksum is left.
    if (reader.done()) return 0;
    if (reader.slot() >= EVENT_SLOTS) return 1;
    return (EVENT_SLOTS - reader.slot()) * EVENT_BYTES - reader.slot_bytes() + 1;
}

} // namespace

// Every command's way out: a line fault or a reply that does not add up is one device error
// that names the command.
template <typename F> auto Client::guarded(const char* what, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const LINK_ERROR& fault) {
        // Reads as "status request: " and the fault's text. Exceptions of other types pass through
        // unchanged.
        throw device_error(std::string(what) + ": " + fault.what());
    } catch (const Damaged& damage) {
        throw device_error(std::string(what) + ": " + damage.what);
    }
}

std::uint8_t Client::read(AuxWait wait) {
    return device_.read(wait);
}

void Client::write(std::uint8_t byte) {
    device_.write(byte);
}

// Opens every command. The draining must come before the first byte is written, or it could
// swallow the reply; on a second try it also clears what has arrived of the damaged one.
void Client::sync(Command command) {
    // Whatever waits on the line (a report nobody asked for, noise) is not this command's reply.
    while (device_.input_waiting()) device_.read(AuxWait::REPLY);
    for (int i = 0; i < SYNC_BYTES; ++i) write(SYNC_BYTE);
    write(COMMAND_BYTE(command));
}

// Reads ACK_BYTES sync bytes and returns the status byte that follows them. Only the first byte's
// wait can be chosen, as the others follow close behind it.
std::uint8_t Client::ack(AuxWait first) {
    for (int i = 0; i < ACK_BYTES; ++i) {
        const std::uint8_t byte = read(i == 0 ? first : AuxWait::REPLY);
        if (byte != SYNC_BYTE)
            throw Damaged{"the acknowledge held " + std::to_string(byte) + " in place of 255"};
    }
    return read();
}

Status Client::status() {
    return guarded("status request", [&] {
        // A damaged first reply falls out of the catch and the command is sent again; the second
        // one is thrown on with ", twice" added. A line fault is not caught here and ends the
        // command at once.
        for (int attempt = 0;; ++attempt) {
            try {
                sync(Command::REQUEST_STATUS);
                Status status;
                status.interface_status = ack();
                std::array<std::uint8_t, STATUS_REPLY_BYTES> bytes{};
                for (auto& b : bytes) b = read();
                const StatusReply reply = StatusReply::of_bytes(bytes);
                if (!reply.checksum_matches())
                    throw Damaged{"the status reply's checksum is wrong"};
                status.minute = reply.minute;
                status.hour = reply.hour;
                status.day_bits = reply.day_bits;
                // The raw bits and code are kept beside the decoded values, which are empty when
                // they match no day or housecode.
                status.day = DAY_OF_BIT(reply.day_bits);
                status.base_housecode_code = reply.base_housecode_code;
                status.base_housecode = HOUSECODE_OF_CODE(reply.base_housecode_code);
                return status;
            } catch (const Damaged& damage) {
                if (attempt == 1) throw Damaged{damage.what + ", twice"};
            }
        }
    });
}

// Waits for the interface's report of what it sent, and is not repeated on damage. An error
// therefore does not prove that the units were left alone.
Report Client::direct(HOUSECODE housecode, UnitSet units, std::uint8_t function, int level) {
    return guarded("direct command", [&] {
        const std::uint8_t code = HOUSECODE_CODE_OF(housecode);
        // Units 9 to 16 come before 1 to 8 here, the reverse of their order in a TIMER_EVENT.
        const auto payload = DIRECT_PAYLOAD(LEVEL_FUNCTION_OF(level, function), code,
                                            units.units_9_16(), units.units_1_8());
        sync(Command::DIRECT);
        for (std::uint8_t byte : payload) write(byte);
        ack();
        std::array<std::uint8_t, REPORT_BYTES> bytes{};
        for (auto& b : bytes) b = read();
        const auto report = DECODE_REPORT(bytes);
        if (!report || !report->checksum_ok)
            throw Damaged{"the report of the transmission is damaged"};
        // Housecode and units are compared with what was asked for; the function and level are
        // not.
        if (report->housecode_code != code || report->units != units)
            throw Damaged{"the interface reported another transmission"};
        return *report;
    });
}

// The payload takes the minute before the hour. Both are cut to a byte unchecked, so the caller
// must pass valid ones.
std::uint8_t Client::set_clock(DAY day, int hour, int minute) {
    return guarded("set clock", [&] {
        sync(Command::SET_CLOCK);
        for (std::uint8_t byte : CLOCK_PAYLOAD(static_cast<std::uint8_t>(minute),
                                               static_cast<std::uint8_t>(hour), DAY_BIT(day)))
            write(byte);
        return ack();
    });
}

std::uint8_t Client::set_base_housecode(HOUSECODE housecode) {
    return guarded("set base housecode", [&] {
        sync(Command::SET_BASE_HOUSECODE);
        write(HOUSECODE_CODE_OF(housecode));
        return ack();
    });
}

std::uint8_t Client::download(int slot, const TIMER_EVENT& event) {
    return guarded("event download", [&] {
        sync(Command::DOWNLOAD_EVENT);
        for (std::uint8_t byte : DOWNLOAD_PAYLOAD(slot, event)) write(byte);
        return ack();
    });
}

// Uses the same command as download; only the payload marks the slot as vacant.
std::uint8_t Client::clear(int slot) {
    return guarded("event clear", [&] {
        sync(Command::DOWNLOAD_EVENT);
        for (std::uint8_t byte : CLEAR_PAYLOAD(slot)) write(byte);
        return ack();
    });
}

EventTable Client::upload(const Progress& progress) {
    return guarded("event upload", [&] {
        for (int attempt = 0;; ++attempt) {
            try {
                sync(Command::UPLOAD_EVENTS);
                ack();
                // Made anew on each try, so nothing from a damaged upload gets into the result.
                EventTable table = VACANT_TABLE();
                UploadReader reader(table);
                int done = 0;
                while (!reader.done()) {
                    reader.take(read());
                    ++done;
                    // The total is what has come plus the most that can still come, so it can fall
                    // but ends equal to the count.
                    if (progress) progress(done, done + upload_bytes_left(reader));
                }
                if (!reader.checksum_matches()) throw Damaged{"the upload's checksum is wrong"};
                return table;
            } catch (const Damaged& damage) {
                if (attempt == 1) throw Damaged{damage.what + ", twice"};
            }
        }
    });
}

bool Client::self_test() {
    return guarded("self-test", [&] {
        sync(Command::SELF_TEST);
        // One byte when the test is done, then the acknowledge with the result.
        read(AuxWait::SELF_TEST);
        return ack() == SELF_TEST_PASSED;
    });
}

std::optional<Report> Client::wait_report(int ms) {
    std::size_t noise = 0;
    return wait_report(ms, noise);
}

// Looks for at least ACK_BYTES sync bytes followed by another byte, which is taken as the report's
// status. The given time limits the wait for the first byte only. Empty means silence or bytes
// that made no valid report; noise then holds how many were thrown away.
std::optional<Report> Client::wait_report(int ms, std::size_t& noise) {
    noise = 0;
    if (!device_.wait_input(ms)) return std::nullopt;
    int run = 0;
    std::uint8_t byte = 0;
    for (;;) {
        byte = device_.read(AuxWait::REPLY);
        if (byte == SYNC_BYTE) {
            ++run;
        } else if (run >= ACK_BYTES) {
            break; // the status byte
        } else {
            // The broken run and the byte that broke it.
            noise += static_cast<std::size_t>(run) + 1;
            run = 0; // noise
        }
        if (!device_.wait_input(REPORT_BYTE_GAP_MS)) {
            noise += static_cast<std::size_t>(run);
            return std::nullopt;
        }
    }
    std::array<std::uint8_t, REPORT_BYTES> bytes{};
    // A run may be longer than ACK_BYTES; just that many are put back, so the decoder sees the
    // fixed layout.
    for (int i = 0; i < ACK_BYTES; ++i) bytes[static_cast<std::size_t>(i)] = SYNC_BYTE;
    bytes[ACK_BYTES] = byte;
    for (int i = ACK_BYTES + 1; i < REPORT_BYTES; ++i) {
        // The rest of a report follows at once; a line that falls silent inside one had noise.
        if (!device_.wait_input(REPORT_BYTE_GAP_MS)) {
            // The run plus the bytes read from the status on: when the first byte after it is
            // missing, i is ACK_BYTES + 1 and the sum is run + 1.
            noise += static_cast<std::size_t>(run + i - ACK_BYTES);
            return std::nullopt;
        }
        bytes[static_cast<std::size_t>(i)] = device_.read(AuxWait::REPLY);
    }
    const auto report = DECODE_REPORT(bytes);
    if (!report || !report->checksum_ok) {
        noise += static_cast<std::size_t>(run + REPORT_BYTES - ACK_BYTES);
        return std::nullopt;
    }
    return report;
}

} // namespace halvo::tool
