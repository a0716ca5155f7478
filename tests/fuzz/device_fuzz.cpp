// Any bytes as the CP-290's side of a whole session: start-up, the status screen before every
// selection and the dialogues of the menu, answered at the keyboard by a user who reads the
// prompts. Whatever the device sends, the program must not crash or write outside the event
// table, must keep EVENTS_USED between 0 and 128 (and equal to the defined slots whenever the
// menu asks for a selection), must frame every command it sends correctly, must read no more of a
// reply than the command's longest reply, must keep the console stream well-formed H19, and must
// reach the end of the session.
//
// Input: byte 0: bits 0-3 the number of menu selections that follow (0: every selection once),
// bit 4 noise before commands, bit 7 a healthy device once the bytes run out (else a silent one).
// Then the selections, one byte each (mod 12). The rest is what the device sends, in order; with
// noise on, one byte before each command says how many of the following bytes are already
// waiting on the line (mod 16) and are purged.

#include "context/context.h"
#include "events/event_table.h"
#include "fuzz_check.h"
#include "protocol/event_file_bytes.h"
#include "shell/halvo.h"
#include "support/fakes.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

using namespace halvo;
using namespace halvo::fuzz;
using namespace halvo::test;

namespace {

constexpr std::uint8_t SYNC = 0xFF;
constexpr int SYNC_COUNT = 16;

// Payload bytes after each command byte, and the most a reply to it may hold.
struct CommandShape {
    int payload;
    int reply_budget;
};
const std::map<std::uint8_t, CommandShape> COMMANDS = {
    {0, {1, 7}},  {1, {5, 7 + 12}},          {2, {4, 7}},         {3, {11, 7}},
    {4, {0, 12}}, {5, {0, 7 + 128 * 8 + 1}}, {7, {0, 1 + 6 + 1}},
};

std::uint8_t sum(const Bytes& bytes, std::size_t first, std::size_t last) {
    unsigned total = 0;
    for (std::size_t i = first; i < last; ++i) total += bytes[i];
    return static_cast<std::uint8_t>(total & 0xFF);
}

// The reply a working CP-290 gives to a command, for the healthy device that takes over when
// the fuzzer's bytes run out.
Bytes healthy_reply(std::uint8_t command) {
    Bytes ack(6, 0xFF);
    ack.push_back(1);
    switch (command) {
    case 1:
        ack.insert(ack.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0x62, 0, 0x08, 0x60, 0xCA});
        break;
    case 4: ack.insert(ack.end(), {5, 7, 0x01, 0x60, 0x6D}); break;
    case 5:
        ack.insert(ack.end(), 128, 0xFF);
        ack.push_back(0);
        break;
    case 7: return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    default: break;
    }
    return ack;
}

struct FuzzDevice : AuxDevice {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    bool healthy_after = false;
    bool noise = false;
    Context* ctx = nullptr;

    // The frame being written or answered.
    int syncs = 0;
    int command = -1; // -1: no command byte yet
    Bytes payload;
    bool frame_done = false;
    int reply_reads = 0;
    bool purged_this_frame = false;
    int noise_left = 0;
    // What the last upload's reply held, for the check against the table (a damaged upload is
    // sent once more, and the table is the one that came last).
    Bytes upload;

    bool open(std::string_view, std::string&) override { return true; }
    void close() override {}

    Bytes served; // every byte the device gave, for recording seeds

    std::uint8_t next_byte() {
        if (at < size) {
            served.push_back(data[at]);
            return data[at++];
        }
        if (!healthy_after) throw LINK_ERROR("the fuzzed device fell silent");
        const Bytes reply = healthy_reply(static_cast<std::uint8_t>(command));
        const std::size_t index = static_cast<std::size_t>(reply_reads);
        served.push_back(index < reply.size() ? reply[index] : 0xFF);
        return served.back();
    }

    std::uint8_t read(AuxWait) override {
        if (noise_left > 0) { // the purge takes what was waiting
            --noise_left;
            return next_byte();
        }
        FUZZ_CHECK(frame_done, "the program reads the device before its command is complete");
        const CommandShape shape = COMMANDS.at(static_cast<std::uint8_t>(command));
        FUZZ_CHECK(reply_reads < shape.reply_budget,
                   "command " + std::to_string(command) + " reads more than its " +
                       std::to_string(shape.reply_budget) + " reply bytes");
        const std::uint8_t byte = next_byte();
        ++reply_reads;
        if (command == 5) upload.push_back(byte);
        return byte;
    }

    bool input_waiting() override {
        if (!noise || at >= size) return noise_left > 0;
        if (!purged_this_frame) {
            purged_this_frame = true;
            noise_left = data[at++] % 16;
            if (static_cast<std::size_t>(noise_left) > size - at)
                noise_left = static_cast<int>(size - at);
        }
        return noise_left > 0;
    }

    void write(std::uint8_t byte) override {
        FUZZ_CHECK(noise_left == 0, "the program writes before the purge has emptied the line");
        if (frame_done || command < 0) {
            if (frame_done) { // a new frame begins
                syncs = 0;
                command = -1;
                payload.clear();
                frame_done = false;
                reply_reads = 0;
            }
            if (syncs < SYNC_COUNT) {
                FUZZ_CHECK(byte == SYNC, "a frame starts with " + std::to_string(byte) + " after " +
                                             std::to_string(syncs) + " sync bytes");
                ++syncs;
                return;
            }
            FUZZ_CHECK(COMMANDS.count(byte) == 1, "unknown command byte " + std::to_string(byte));
            command = byte;
            if (command == 5) upload.clear();
        } else {
            payload.push_back(byte);
        }
        const CommandShape shape = COMMANDS.at(static_cast<std::uint8_t>(command));
        if (static_cast<int>(payload.size()) < shape.payload) return;
        frame_done = true;
        purged_this_frame = false;
        check_frame();
    }

    void check_frame() {
        switch (command) {
        case 1: FUZZ_CHECK(payload[4] == sum(payload, 0, 4), "direct command checksum"); break;
        case 2: FUZZ_CHECK(payload[3] == sum(payload, 0, 3), "set clock checksum"); break;
        case 3: {
            FUZZ_CHECK(payload[10] == sum(payload, 2, 10), "event download checksum");
            FUZZ_CHECK(payload[0] % 8 == 0 && payload[1] <= 3, "event address");
            const int n = payload[0] / 8 + 32 * payload[1];
            const TIMER_EVENT& slot = ctx->EVENT_TABLE[static_cast<std::size_t>(n)];
            const std::array<std::uint16_t, 8> fields = {
                slot.MODE,      slot.DAYS,       slot.HOUR,           slot.MINUTE,
                slot.UNITS_1_8, slot.UNITS_9_16, slot.HOUSECODE_CODE, slot.LEVEL_FUNCTION};
            bool clear = true;
            bool same = true;
            for (int i = 0; i < 8; ++i) {
                clear = clear && payload[2 + static_cast<std::size_t>(i)] == 0;
                same = same && payload[2 + static_cast<std::size_t>(i)] ==
                                   (fields[static_cast<std::size_t>(i)] & 0xFF);
            }
            FUZZ_CHECK(same || (clear && IS_VACANT(slot)),
                       "event " + std::to_string(n) + " sent is not the table's slot");
            break;
        }
        default: break;
        }
    }
};

// Checks the table against what the upload delivered, read by the rules of the transfer.
void check_upload(const Context& ctx, const Bytes& upload) {
    std::size_t at = 7;
    for (int n = 0; n < EVENT_SLOTS; ++n) {
        const TIMER_EVENT& slot = ctx.EVENT_TABLE[static_cast<std::size_t>(n)];
        FUZZ_CHECK(at < upload.size(), "upload shorter than the table it filled");
        const std::uint8_t mode = upload[at++];
        FUZZ_CHECK(slot.MODE == mode, "slot " + std::to_string(n) + " MODE is not the upload's");
        if (mode == 0xFF) continue;
        const std::uint16_t expected[7] = {
            upload[at],
            upload[at + 1],
            upload[at + 2],
            upload[at + 3],
            upload[at + 4],
            upload[at + 5],
            static_cast<std::uint16_t>((upload[at + 6] & 0x0F) == 4 ? (upload[at + 6] & 0xF0) | 5
                                                                    : upload[at + 6])};
        const std::uint16_t got[7] = {slot.DAYS,          slot.HOUR,       slot.MINUTE,
                                      slot.UNITS_1_8,     slot.UNITS_9_16, slot.HOUSECODE_CODE,
                                      slot.LEVEL_FUNCTION};
        for (int i = 0; i < 7; ++i)
            FUZZ_CHECK(got[i] == expected[i], "slot " + std::to_string(n) + " field " +
                                                  std::to_string(i + 1) + " is not the upload's");
        at += 7;
    }
}

// A user who reads the last prompt on the screen and answers it sensibly.
struct PromptKeyboard : Keyboard {
    CheckedConsole* console = nullptr;
    FuzzDevice* device = nullptr;
    Context* ctx = nullptr;
    std::vector<int> plan;
    std::size_t planned = 0;
    int reads = 0;
    int event_numbers = 0; // asked in the current define dialogue
    int defines = 0;
    bool upload_checked = false;
    bool said_exit = false;

    std::string prompt; // the last reverse-video text before this read
    char kind = '?';    // what came just before the last "Enter Selection:  >"

    // The prompt is the reverse-video text at the end of the output; what stands just before
    // "Enter Selection:  >" tells the menu (the cursor sent to row 24, column 13), the mode
    // menu and a day or unit selection apart. After an invalid-input report the prompt comes
    // again and keeps its kind. Only the end of the output is looked at: the fuzzer's hooks
    // make searching every screen the slowest part of a run.
    void look_at_screen() {
        const std::string_view out = console->bytes;
        const std::size_t off = out.size() >= 2 ? out.size() - 2 : 0;
        FUZZ_CHECK(out.size() >= 2 && out.substr(off) == "\x1bq",
                   "a keyboard read with no prompt just written");
        std::size_t on = off;
        while (on > 0 && !(out[on - 1] == 0x1B && out[on] == 'p')) --on;
        FUZZ_CHECK(on > 0, "a prompt without its start");
        prompt = std::string(out.substr(on + 1, off - on - 1));
        const std::string_view before = out.substr(0, on - 1);
        auto ends_with = [&before](std::string_view tail) {
            return before.size() >= tail.size() &&
                   before.substr(before.size() - tail.size()) == tail;
        };
        if (ends_with("\x1bY7,")) kind = 'M';
        if (ends_with("4 - TOMORROW\r\n")) kind = 'O';
        if (ends_with("enter 0\r\n")) kind = 'S';
    }

    void check_menu_state() {
        FUZZ_CHECK(ctx->EVENTS_USED == COUNT_DEFINED(ctx->EVENT_TABLE),
                   "the menu shows EVENTS_USED " + std::to_string(ctx->EVENTS_USED) + " for " +
                       std::to_string(COUNT_DEFINED(ctx->EVENT_TABLE)) + " defined slots");
        if (!upload_checked) {
            // The upload is the first command; at the first menu it is over.
            check_upload(*ctx, device->upload);
            upload_checked = true;
        }
    }

    std::string answer() {
        look_at_screen();
        if (prompt == "Enter Selection:  >") {
            switch (kind) {
            case 'M': {
                check_menu_state();
                event_numbers = 0;
                if (planned == plan.size()) {
                    said_exit = true;
                    return "0";
                }
                const int selection = plan[planned++];
                if (selection == 0) said_exit = true;
                return std::to_string(selection);
            }
            case 'O': return std::to_string(1 + defines++ % 4);
            case 'S': return "0";
            default: FUZZ_CHECK(false, "cannot tell which selection prompt this is");
            }
        }
        static const std::map<std::string_view, std::string_view> answers = {
            {"  4-Thu, 5-Fri, 6-Sat, 7-Sun):  >", "3"},
            {"Enter Hours (0-23):  >", "12"},
            {"Enter Minutes (0-59):  >", "30"},
            {"Enter 1 to Continue, 2 to Abort:  >", "1"},
            {"     Enter 1 to Continue, 2 to Abort:  >", "1"},
            {"Enter BASE HOUSECODE (A-P):  >", "B"},
            {"...Type <RETURN> to Continue...", ""},
            {"...type <RETURN> for more...", ""},
            {"Enter Function (1=off, 2=on, 3=dim):  >", "3"},
            {"Enter Level (0=bright, 15=dim):  >", "9"},
            {"Enter Housecode (A-P):  >", "a"},
            {"Enter Unit Code (1-16):  >", "5"},
            {"Enter Hour (0-23):  >", "23"},
            {"Enter 1 to change selections, 2 to end selection:  >", "2"},
            {"Enter Level (0-Bright, 15-Dark):  >", "15"},
            {"Enter Event Number to Clear (0-127, -1 to Exit):  >", "5"},
            {"Enter Filename:  >", "EVENTS"},
        };
        if (prompt == "Enter Event Number (0-127, -1 to Exit):  >") {
            static const char* numbers[] = {"5", "127", "-1"};
            return numbers[event_numbers < 2 ? event_numbers++ : 2];
        }
        if (prompt == "Enter Function (1-On, 2-Off, 3-Dim):  >") return defines % 2 ? "3" : "1";
        const auto found = answers.find(prompt);
        FUZZ_CHECK(found != answers.end(), "an unknown prompt: \"" + prompt + "\"");
        return std::string(found->second);
    }

    bool read_line(std::string& line) override {
        FUZZ_CHECK(++reads < 3000, "the session keeps asking: a dialogue does not end");
        FUZZ_CHECK(console->check.at_rest(),
                   "console stream at a keyboard read: " +
                       (console->check.ok() ? std::string("not at rest") : console->check.fault()));
        FUZZ_CHECK(ctx->EVENTS_USED >= 0 && ctx->EVENTS_USED <= EVENT_SLOTS,
                   "EVENTS_USED " + std::to_string(ctx->EVENTS_USED));
        FUZZ_CHECK(!said_exit, "the program asked again after selection 0");
        line = answer();
        if (std::getenv("HALVO_FUZZ_TRACE"))
            std::fprintf(stderr, "[%s] %s\n", prompt.c_str(), line.c_str());
        return true;
    }
};

const std::vector<int> EVERY_SELECTION = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4, 7, 9, 10};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t selections = data[0] & 0x0F;
    if (size < 1 + selections) return 0;

    CheckedConsole console;
    FakeErrors errors;
    PromptKeyboard keyboard;
    FuzzDevice device;
    FakePrinter printer;
    MemoryFiles files;
    FakePause pause;

    device.data = data + 1 + selections;
    device.size = size - 1 - selections;
    device.noise = (data[0] & 0x10) != 0;
    device.healthy_after = (data[0] & 0x80) != 0;
    keyboard.plan = EVERY_SELECTION;
    if (selections > 0) {
        keyboard.plan.clear();
        for (std::size_t i = 0; i < selections; ++i) keyboard.plan.push_back(data[1 + i] % 12);
    }
    // The file a restore finds when no save came first: events 5 and 127.
    EventTable seed{};
    for (TIMER_EVENT& slot : seed) slot.MODE = VACANT;
    seed[5] = TIMER_EVENT{8, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02};
    seed[127] = TIMER_EVENT{9, 0x41, 7, 5, 0x80, 0x01, 0xC0, 0xF5};
    files.files["EVENTS.X10"] = ENCODE_EVENT_FILE(seed);

    Ports ports;
    ports.console = &console;
    ports.errors = &errors;
    ports.keyboard = &keyboard;
    ports.aux = &device;
    ports.printer = &printer;
    ports.files = &files;
    ports.pause = &pause;
    Context ctx = MAKE_CONTEXT(ports);
    keyboard.console = &console;
    keyboard.device = &device;
    keyboard.ctx = &ctx;
    device.ctx = &ctx;

    const int code = HALVO(ctx);
    FUZZ_CHECK(console.check.at_rest(), "console stream at the end: " + console.check.fault());
    FUZZ_CHECK(code == EXIT_NORMAL || code == EXIT_STOPPED, "exit code " + std::to_string(code));
    // The session only stops early when the device fails at start-up.
    if (code == EXIT_STOPPED) FUZZ_CHECK(keyboard.reads == 0, "the session stopped half-way");
    if (code == EXIT_NORMAL) FUZZ_CHECK(keyboard.said_exit, "ended without selection 0");

    // Seeds for the corpus: the input with every byte the device gave written out, so that a
    // mutation can reach any reply of the session (see README.md).
    if (const char* record = std::getenv("HALVO_FUZZ_RECORD")) {
        if (std::FILE* out = std::fopen(record, "wb")) {
            std::fwrite(data, 1, 1 + selections, out);
            std::fwrite(device.served.data(), 1, device.served.size(), out);
            std::fclose(out);
        }
    }
    return 0;
}
