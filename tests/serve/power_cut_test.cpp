// Power cuts through the daemon on the simulated CP-290 without its battery: the idle check
// notices one within five minutes and a client's answer with status 0 at once; the recovery
// sends the base housecode, the clock, the table and one upload, in that order, and nothing more;
// `power_loss = warn` and a line whose identity changed write nothing.
#include "serve/keeper_fixture.h"

#include "tool/house/power_keeper.h"

namespace halvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One command as a host sends it: sixteen 0xFF, the command byte, its payload.
Bytes frame(std::uint8_t command, Bytes payload = {}) {
    Bytes bytes(16, 0xFF);
    bytes.push_back(command);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::uint8_t sum(const Bytes& bytes) {
    unsigned total = 0;
    for (std::uint8_t b : bytes) total += b;
    return static_cast<std::uint8_t>(total);
}

Bytes download(int place, const sim::EventRecord& record) {
    const auto address = static_cast<unsigned>(place * 8);
    Bytes payload{static_cast<std::uint8_t>(address & 0xFF),
                  static_cast<std::uint8_t>(address >> 8)};
    const auto b = record.bytes();
    payload.insert(payload.end(), b.begin(), b.end());
    payload.push_back(sum(Bytes(b.begin(), b.end())));
    return frame(0x03, payload);
}

Bytes set_clock(int minute, int hour, std::uint8_t day_bit) {
    Bytes payload{static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(hour), day_bit};
    payload.push_back(sum(payload));
    return frame(0x02, payload);
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Monday 2026-06-15 10:00 UTC, the host's zone UTC: the interface's clock at the same minute.
class PowerCutKept : public KeeperTest {
  protected:
    void start_with(tool::PowerLoss policy, bool blank = false, bool keep_clock = false) {
        sim::DeviceMemory memory;
        memory.base_housecode = 0x60; // A
        memory.clock_ms = 10 * 3'600'000LL;
        memory.events[2] = house_[0];
        memory.events[40] = house_[1];
        load(memory);
        if (blank) aux_.device().load(sim::DeviceMemory{}); // memory lost, never set up
        before_start_ = [this, policy](serve::Daemon& d) {
            d.add_task(std::make_unique<house::PowerKeeper>(
                d.clock(), d.kept(), [this](const std::string& l) { log_.push_back(l); }, policy));
        };
        serve::DaemonOptions options{.verify_at = std::nullopt, .keep_clock = keep_clock};
        options.line_identity = [this] { return leads_to_; };
        start(options);
        opened_ = aux_.written().size();
    }
    void cut() {
        aux_.device().power_off();
        aux_.let_time_pass(3000);
        aux_.device().power_on(false);
    }
    void turns_for(std::int64_t ms) {
        for (const std::int64_t end = aux_.now() + ms; aux_.now() < end;) {
            const std::int64_t before = aux_.now();
            daemon_->turn(1000);
            if (aux_.now() == before) aux_.let_time_pass(100); // a turn with nothing to do
        }
    }
    Bytes since(std::size_t from) const {
        return Bytes(aux_.written().begin() + static_cast<std::ptrdiff_t>(from),
                     aux_.written().end());
    }
    // Every command the device received since the open, by its log's words.
    std::vector<std::string> commands_since_open() const {
        std::vector<std::string> out;
        for (std::size_t i = open_log_; i < device_log_.size(); ++i)
            if (device_log_[i].rfind("command ", 0) == 0)
                out.push_back(device_log_[i].substr(0, 9));
        return out;
    }
    Bytes recovery(int minute) const {
        return joined({frame(0x00, {0x60}), set_clock(minute, 10, 0x01), download(2, house_[0]),
                       download(40, house_[1]), frame(0x05)});
    }
    std::string log_text() const {
        std::string text;
        for (const std::string& l : log_) text += l + "\n";
        return text;
    }

    sim::EventRecord house_[2] = {record(0x7F, 7, 0, 0x60, 1, 0x02),
                                  record(0x1F, 22, 30, 0x60, 4, 0x03)};
    std::string leads_to_ = "/dev/serial/by-id/usb-FTDI_A10";
    std::size_t opened_ = 0;
    std::size_t open_log_ = 0;
};

TEST_F(PowerCutKept, TheIdleCheckFindsTheCutWithinFiveMinutesAndTheInterfaceIsWrittenBack) {
    start_with(tool::PowerLoss::RESTORE);
    open_log_ = device_log_.size();
    turns_for(10'000);
    cut();
    turns_for(4 * 60'000 + 45'000); // 4:58 after the open: not yet checked
    EXPECT_TRUE(since(opened_).empty());
    EXPECT_FALSE(daemon_->last_recovery());
    turns_for(5'000);
    // The status read (its answer says 0), then the recovery at 10:05, checked by one upload.
    EXPECT_EQ(since(opened_), joined({frame(0x04), recovery(5)})) << log_text();
    EXPECT_TRUE(aux_.device().memory().has_data);
    EXPECT_EQ(aux_.device().memory().events[2], house_[0]);
    EXPECT_EQ(aux_.device().memory().events[40], house_[1]);
    EXPECT_EQ(daemon_->last_recovery(), unix_of(2026, 6, 15, 10, 5));
    EXPECT_TRUE(logged("power cut recovered: base housecode A, clock set to MON 10:05, 2 events "
                       "written; the upload shows them all"))
        << log_text();
    // Nothing more: the table is known again, the next idle check five minutes on.
    const std::size_t after = aux_.written().size();
    turns_for(4 * 60'000);
    EXPECT_EQ(aux_.written().size(), after);
    EXPECT_NE(daemon_->kept_table(), nullptr);
}

TEST_F(PowerCutKept, AClientsAnswerWithStatusZeroStartsTheRecoveryAtOnce) {
    start_with(tool::PowerLoss::RESTORE);
    turns_for(5'000);
    cut();
    const std::size_t before = aux_.written().size();
    EXPECT_EQ(run({"on", "A1"}).exit, 0);
    const std::size_t command_end = aux_.written().size();
    EXPECT_EQ(since(before), frame(0x01, {0x02, 0x60, 0x00, 0x80, 0xE2}));
    turns_for(2'000);
    EXPECT_EQ(since(command_end), recovery(0)) << log_text();
}

TEST_F(PowerCutKept, AFrontPanelReportWithStatusZeroStartsTheRecoveryAtOnce) {
    start_with(tool::PowerLoss::RESTORE);
    turns_for(5'000);
    cut();
    std::string error;
    const auto key = sim::parse_press("press A2 on", error);
    ASSERT_TRUE(key) << error;
    const std::size_t before = aux_.written().size();
    aux_.device().press(*key); // its report says status 0
    turns_for(3'000);
    EXPECT_EQ(since(before), recovery(0)) << log_text();
    EXPECT_TRUE(logged("panel: A2 on")) << log_text();
}

TEST_F(PowerCutKept, WarnWritesNothingAndTellsTheCutOnce) {
    // The kept clock would set the blank interface's clock (Monday 00:00 now): it waits too.
    start_with(tool::PowerLoss::WARN, false, true);
    open_log_ = device_log_.size();
    cut();
    turns_for(65 * 60'000); // past the kept clock's hourly check
    // Status reads alone (the idle checks, the hourly check's): nothing written.
    const std::vector<std::string> commands = commands_since_open();
    EXPECT_GE(commands.size(), 13u);
    EXPECT_EQ(commands, std::vector<std::string>(commands.size(), "command 4"));
    EXPECT_FALSE(aux_.device().memory().has_data);
    int warnings = 0;
    for (const std::string& l : log_)
        warnings += l == "<4>power cut: the interface lost its memory; power_loss = warn: "
                         "nothing written";
    EXPECT_EQ(warnings, 1) << log_text();
    EXPECT_FALSE(daemon_->last_recovery());
}

TEST_F(PowerCutKept, ABlankInterfaceOnALineThatLeadsElsewhereIsNeverWritten) {
    start_with(tool::PowerLoss::RESTORE);
    aux_.device().faults().hung_up = true;
    turns_for(3'000);
    ASSERT_FALSE(daemon_->available());
    leads_to_ = "/dev/pts/7 136:7 1798909000.5";
    cut();
    aux_.device().faults().hung_up = false;
    open_log_ = device_log_.size();
    turns_for(12 * 60'000);
    ASSERT_TRUE(daemon_->available());
    // The open's status and upload, then the idle checks: reads only.
    for (const std::string& c : commands_since_open())
        EXPECT_TRUE(c == "command 4" || c == "command 5") << c;
    EXPECT_FALSE(aux_.device().memory().has_data);
    EXPECT_TRUE(logged("<3>power cut: NOT restored: the event table was last known on another "
                       "line (/dev/serial/by-id/usb-FTDI_A10), this is /dev/pts/7 136:7 "
                       "1798909000.5; nothing written"))
        << log_text();
    EXPECT_FALSE(daemon_->last_recovery());
}

TEST_F(PowerCutKept, ADaemonStartedOnABlankInterfaceRestoresNothing) {
    start_with(tool::PowerLoss::RESTORE, true);
    turns_for(6 * 60'000);
    EXPECT_EQ(since(opened_), frame(0x04)) << "the idle check alone";
    EXPECT_FALSE(aux_.device().memory().has_data);
    EXPECT_TRUE(logged("<4>the interface is blank (status 0) and no event table was known on this "
                       "line: the power watch restores nothing"))
        << log_text();
    EXPECT_FALSE(daemon_->last_recovery());
}

} // namespace
} // namespace halvo::test
