// The daemon keeps the interface to a schedule file: applied at the open, after each local
// midnight and each change of the host's offset from UTC with the sun times of the new date,
// and when the file changed; only the slots that differ are sent, from the kept table. A file
// with errors is refused and the schedule in force stays.
#include "serve/keeper_fixture.h"
#include "tool/schedule/sun.h"

#include <cmath>
#include <fstream>

namespace halvo::test {
namespace {

constexpr std::uint8_t A = 0x60;
const tool::Location AMSTERDAM{52.4, 4.9};

// Europe/Amsterdam keeps Europe/Berlin's rules.
int amsterdam_offset(std::int64_t unix) {
    return berlin_offset(unix);
}

class KeptSchedule : public KeeperTest {
  protected:
    KeptSchedule() : KeeperTest(unix_of(2026, 1, 1, 12, 0)) { clock_.offset = amsterdam_offset; }

    void keep(const std::string& path) {
        tool::Config config;
        config.location = AMSTERDAM;
        daemon_->keep_schedule(
            serve::SCHEDULE_SOURCE(path, config, [path](std::string& text, std::string& error) {
                std::ifstream in(path);
                if (!in) return error = "cannot open " + path, false;
                text.assign(std::istreambuf_iterator<char>(in), {});
                return true;
            }));
    }
    // The local time `seconds` after local midnight of the day after today's.
    void pass_to_next_day(std::int64_t seconds) {
        const std::int64_t local = clock_.local_seconds();
        const std::int64_t target_local = (local / 86400 + 1) * 86400 + seconds;
        std::int64_t target = target_local - 60LL * amsterdam_offset(clock_.unix_seconds());
        target = target_local - 60LL * amsterdam_offset(target);
        aux_.let_time_pass((target - clock_.unix_seconds()) * 1000);
    }
    void pass_to_local(std::int64_t seconds_of_day) { // later today
        const std::int64_t local = clock_.local_seconds();
        aux_.let_time_pass((local / 86400 * 86400 + seconds_of_day - local) * 1000);
    }
    // The daemon's turns with nothing waiting: its own work is done in them.
    void turns(int n = 3) {
        for (int i = 0; i < n; ++i) daemon_->turn(0);
    }
    int hhmm(int slot) {
        const sim::EventRecord& e = aux_.device().event(slot);
        return e.hour * 60 + e.minute;
    }
    std::chrono::year_month_day today() {
        return std::chrono::year_month_day(
            std::chrono::sys_days(std::chrono::days(clock_.local_seconds() / 86400)));
    }
    // The sun's time on the local date, in fractional local minutes, by the sun's own reckoning.
    double sun(schedule::Sun which) {
        schedule::Polar polar{};
        const auto utc = schedule::SUN_UTC_MINUTES(
            which, today(), {AMSTERDAM.latitude, AMSTERDAM.longitude}, polar);
        EXPECT_TRUE(utc.has_value());
        const std::int64_t midnight_utc =
            std::chrono::sys_days(today()).time_since_epoch().count() * 86400LL;
        const auto at = static_cast<std::int64_t>(midnight_utc + *utc * 60);
        return *utc + amsterdam_offset(at);
    }
    std::string log_text() const {
        std::string all;
        for (const std::string& l : log_) all += l + "\n";
        return all;
    }
};

const char* const SUN_WEEK = "0 normal Mon-Sun sunrise-0:15 A1 on\n"
                             "1 normal Mon-Sun sunset+0:30  A1 off\n"
                             "2 normal Mon-Fri 07:00        A2 on\n";

TEST_F(KeptSchedule, AYearOfSunTimesOneDownloadPerChangedSlotNoUploadAfterTheOpen) {
    sim::DeviceMemory memory;
    memory.events[2] = record(0x1F, 7, 0, A, 2, 0x02); // already as the file has it
    load(memory);
    start();
    keep(file("sun.schedule", SUN_WEEK));
    const std::size_t from = device_log_.size();
    turns();
    ASSERT_EQ(daemon_->schedule_applies(), 1) << log_text();
    EXPECT_EQ(count("command 3", from), 2); // slot 2 was right already
    const std::size_t after_open = device_log_.size();

    int previous[2] = {hhmm(0), hhmm(1)};
    int days = 0, downloads_wanted = 0, dst_applies = 0;
    while (clock_.unix_seconds() < unix_of(2027, 1, 1)) {
        const std::size_t mark = device_log_.size();
        const int applies = daemon_->schedule_applies();
        pass_to_next_day(30); // 00:00:30
        turns();
        ASSERT_EQ(daemon_->schedule_applies(), applies + 1) << log_text();
        // A summer-time change comes at 02:00 or 03:00: the day's times are those of the
        // offset after it already, so its own re-resolve sends nothing.
        const int offset = amsterdam_offset(clock_.unix_seconds());
        pass_to_local(4 * 3600);
        turns();
        if (amsterdam_offset(clock_.unix_seconds()) != offset) {
            ++dst_applies;
            EXPECT_EQ(daemon_->schedule_applies(), applies + 2);
        }
        int changed = 0;
        for (int slot : {0, 1}) {
            const double want =
                slot == 0 ? sun(schedule::Sun::SUNRISE) - 15 : sun(schedule::Sun::SUNSET) + 30;
            EXPECT_LE(std::abs(hhmm(slot) - want), 1.0)
                << "slot " << slot << " on day " << days << ": " << hhmm(slot) << " for " << want;
            changed += hhmm(slot) != previous[slot];
            previous[slot] = hhmm(slot);
        }
        downloads_wanted += changed;
        EXPECT_EQ(hhmm(2), 7 * 60);
        EXPECT_EQ(count("command 3", mark), changed) << "day " << days;
        ++days;
    }
    EXPECT_EQ(days, 365);
    EXPECT_EQ(dst_applies, 2);
    // Each changed slot once, nothing else; the table never uploaded again.
    EXPECT_EQ(count("command 3", after_open), downloads_wanted);
    EXPECT_GT(downloads_wanted, 365); // sun times move most days
    EXPECT_EQ(count("command 5", after_open), 0);
    EXPECT_EQ(count("command 3: event 2", after_open), 0);
}

TEST_F(KeptSchedule, AFileWithAnErrorIsRefusedAndTheScheduleInForceStays) {
    load({});
    start();
    const std::string path = file("week.schedule", SUN_WEEK);
    keep(path);
    turns();
    ASSERT_EQ(daemon_->schedule_applies(), 1);
    const int sunset = hhmm(1);

    file("week.schedule", "0 normal Mon-Sun sunrise-0:15 A1 on\n"
                          "1 normal Mon-Sun sunset+0:30  A1 off\n"
                          "2 normal Mon-Fri 25:00        A2 on\n");
    daemon_->schedule_changed();
    std::size_t mark = device_log_.size();
    turns();
    EXPECT_EQ(commands(mark), 0);
    EXPECT_TRUE(logged(path + ":3:")) << log_text();
    EXPECT_TRUE(logged("refused: 1 error, nothing sent; the schedule in force is kept"));
    EXPECT_EQ(daemon_->schedule_applies(), 1);

    // The next day the schedule in force is resolved anew, the bad file still left alone.
    mark = device_log_.size();
    pass_to_next_day(30);
    turns();
    EXPECT_EQ(daemon_->schedule_applies(), 2);
    EXPECT_NE(hhmm(1), sunset); // January: sunset comes later each day
    EXPECT_EQ(aux_.device().event(2).vacant() ? -1 : hhmm(2), 7 * 60);
    EXPECT_EQ(count("command 3", mark), 2);
}

TEST_F(KeptSchedule, AChangedFileIsAppliedAndTheFactsAreTold) {
    load({});
    start();
    const auto facts_before = daemon_->schedule_facts();
    EXPECT_FALSE(facts_before.has_value());
    const std::string path = file("week.schedule", SUN_WEEK);
    keep(path);
    turns();
    ASSERT_EQ(daemon_->schedule_applies(), 1);

    file("week.schedule", "0 normal Mon-Sun sunrise-0:15 A1 on\n"
                          "1 normal Mon-Sun sunset+0:30  A1 off\n"
                          "2 normal Sat,Sun 08:30        A2 on\n"
                          "5 today          22:00        A3 off\n");
    aux_.let_time_pass(5000);
    daemon_->schedule_changed();
    const std::size_t mark = device_log_.size();
    turns();
    EXPECT_EQ(daemon_->schedule_applies(), 2);
    EXPECT_EQ(count("command 3: event 2 stored", mark), 1);
    EXPECT_EQ(count("command 3: event 5 stored", mark), 1);
    EXPECT_EQ(commands(mark), 2);
    EXPECT_EQ(hhmm(2), 8 * 60 + 30);
    EXPECT_EQ(aux_.device().event(2).days, 0x60);

    // A file that names a slot no more: cleared.
    file("week.schedule", SUN_WEEK);
    daemon_->schedule_changed();
    turns();
    EXPECT_TRUE(aux_.device().event(5).vacant());
    EXPECT_TRUE(logged("1 to download (2), 1 to clear (5)")) << log_text();

    // 2026-01-01 13:00:05 at +01:00; the next re-resolve at midnight.
    const auto facts = daemon_->schedule_facts();
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->file, path);
    EXPECT_EQ(facts->applied, "2026-01-01T13:00:05+01:00");
    EXPECT_EQ(facts->next_resolve, "2026-01-02T00:00:00+01:00");
    const std::string states = run({"--json", "states"}).out;
    EXPECT_NE(states.find("\"schedule\": {\n    \"file\": \"" + path +
                          "\",\n    \"applied\": \"2026-01-01T13:00:05+01:00\",\n    "
                          "\"next_resolve\": \"2026-01-02T00:00:00+01:00\"\n  }"),
              std::string::npos)
        << states;
    const std::string info = run({"--json", "info"}).out;
    EXPECT_NE(info.find("\"schedule\":{\"applied\":\"2026-01-01T13:00:05+01:00\",\"file\":\"" +
                        path + "\",\"next_resolve\":\"2026-01-02T00:00:00+01:00\"}"),
              std::string::npos)
        << info;
}

TEST_F(KeeperTest, TheNextReResolveIsTheOffsetsChangeWhenItComesBeforeMidnight) {
    load({});
    // A zone that moves its clocks on at 20:00 UTC on 2026-06-15 (10:00 UTC now).
    clock_.offset = [](std::int64_t unix) { return unix < unix_of(2026, 6, 15, 20) ? 0 : 60; };
    start();
    tool::Config config;
    daemon_->keep_schedule(serve::SCHEDULE_SOURCE("x", config, [](std::string& text, std::string&) {
        text = "0 normal Mon-Sun 07:00 A1 on\n";
        return true;
    }));
    for (int i = 0; i < 3; ++i) daemon_->turn(0);
    const auto facts = daemon_->schedule_facts();
    ASSERT_TRUE(facts && facts->next_resolve);
    EXPECT_EQ(*facts->next_resolve, "2026-06-15T21:00:00+01:00");
    EXPECT_EQ(facts->applied, "2026-06-15T10:00:00+00:00");
}

} // namespace
} // namespace halvo::test

namespace halvo::test {
namespace {

// A line that comes back leading to another device with a blank interface (a killed simulator
// whose link a new pseudo-terminal took; an adapter renumbered) may be a stranger's: the daemon's
// own work writes nothing to it until a command of the user's has used it.
TEST_F(KeptSchedule, ABlankInterfaceOnALineThatNowLeadsElsewhereIsNotWrittenUnasked) {
    sim::DeviceMemory house;
    house.has_data = true; // the house's interface, set up
    load(house);
    std::string leads_to = "/dev/serial/by-id/usb-FTDI_A10";
    serve::DaemonOptions options{.verify_at = std::nullopt, .keep_clock = true};
    options.line_identity = [&leads_to] { return leads_to; };
    start(options);
    keep(file("week.schedule", "0 normal Mon-Sun 18:00 A1 on\n"));
    turns();
    ASSERT_EQ(hhmm(0), 18 * 60);

    // The line goes; another device, blank, comes back under its name.
    aux_.device().faults().hung_up = true;
    turns();
    ASSERT_FALSE(daemon_->available());
    leads_to = "/dev/pts/7 136:7 1798909000.5";
    aux_.device().power_off();
    aux_.device().power_on(false); // status 0, every place vacant, the clock at Monday 00:00
    aux_.device().faults().hung_up = false;
    for (int minute = 0; minute < 90; ++minute) {
        aux_.let_time_pass(sim::MINUTE_MS);
        turns();
    }
    ASSERT_TRUE(daemon_->available());
    EXPECT_NE(log_text().find("the line now leads to another device (/dev/pts/7"),
              std::string::npos)
        << log_text();
    EXPECT_TRUE(aux_.device().event(0).vacant()); // no schedule
    EXPECT_EQ(aux_.device().clock().day, 0);      // no clock set: still Monday, 01:3x
    EXPECT_EQ(aux_.device().clock().hour, 1);

    // A command of the user's takes it as the interface: the daemon's work follows.
    int exit = -1;
    daemon_->submit({"on", "A2"}, clock_.monotonic_ms(),
                    [&exit](const serve::Outcome& o) { exit = o.exit; });
    for (int i = 0; i < 20 && aux_.device().event(0).vacant(); ++i) {
        aux_.let_time_pass(sim::SECOND_MS);
        turns();
    }
    EXPECT_EQ(exit, 0);
    EXPECT_NE(log_text().find("taken as the interface"), std::string::npos) << log_text();
    EXPECT_EQ(hhmm(0), 18 * 60);
}

// The device the line led to is kept for the next start: a daemon started again on a line that
// now leads elsewhere, to a blank interface (an adapter renumbered while it was stopped), writes
// nothing to it; one started on the same device goes on as before, and tells nothing new.
TEST_F(KeptSchedule, TheLinesDeviceIsKeptForTheNextStart) {
    struct Case {
        const char* kept; // from the earlier run
        const char* now;  // where the line leads at this start
        bool written;     // the schedule and the clock reach the interface
        const char* told; // what the daemon gives to be kept ("": nothing)
    };
    for (const Case& c :
         {Case{"/dev/serial/by-id/usb-FTDI_A10", "/dev/serial/by-id/usb-FTDI_B77", false, ""},
          Case{"/dev/serial/by-id/usb-FTDI_A10", "/dev/serial/by-id/usb-FTDI_A10", true, ""},
          Case{"", "/dev/serial/by-id/usb-FTDI_A10", true, "/dev/serial/by-id/usb-FTDI_A10"}}) {
        SCOPED_TRACE(std::string(c.kept) + " -> " + c.now);
        daemon_.reset();
        log_.clear();
        load({});
        aux_.device().power_off();
        aux_.device().power_on(false); // blank: status 0, every place vacant, Monday 00:00
        std::vector<std::string> told;
        serve::DaemonOptions options{.verify_at = std::nullopt, .keep_clock = true};
        options.line_identity = [&c] { return std::string(c.now); };
        options.known_identity = c.kept;
        options.identity_known = [&told](const std::string& id) { told.push_back(id); };
        start(options);
        keep(file("week.schedule", "0 normal Mon-Sun 18:00 A1 on\n"));
        for (int minute = 0; minute < 5; ++minute) {
            aux_.let_time_pass(sim::MINUTE_MS);
            turns();
        }
        EXPECT_EQ(!aux_.device().event(0).vacant(), c.written);
        EXPECT_EQ(log_text().find("the line now leads to another device") == std::string::npos,
                  c.written)
            << log_text();
        EXPECT_EQ(told,
                  *c.told == 0 ? std::vector<std::string>{} : std::vector<std::string>{c.told});
    }
}

// Found by the soak's power cuts: a status of 0 (the interface lost its memory) left the table
// vacant until the next midnight, for the schedule's day was applied already.
TEST_F(KeptSchedule, AnInterfaceThatLostItsMemoryIsGivenTheScheduleAgain) {
    load({});
    start(serve::DaemonOptions{.verify_at = std::nullopt, .keep_clock = true});
    keep(file("week.schedule", "0 normal Mon-Sun 18:00 A1 on\n"
                               "1 normal Mon-Fri 07:00 A2 off\n"));
    turns();
    ASSERT_EQ(hhmm(0), 18 * 60);
    const int applies = daemon_->schedule_applies();

    aux_.device().power_off();
    aux_.let_time_pass(5 * sim::MINUTE_MS);
    aux_.device().power_on(false); // no battery: every place vacant, status 0
    ASSERT_TRUE(aux_.device().event(0).vacant());
    // The hourly clock check (in the second half of a minute) reads the status of 0; the
    // schedule follows it.
    aux_.let_time_pass(30 * sim::SECOND_MS);
    for (int i = 0; i < 70 && aux_.device().event(0).vacant(); ++i) {
        aux_.let_time_pass(sim::MINUTE_MS);
        turns();
    }
    EXPECT_GT(daemon_->schedule_applies(), applies) << log_text();
    EXPECT_EQ(hhmm(0), 18 * 60);
    EXPECT_EQ(hhmm(1), 7 * 60);
    EXPECT_EQ(aux_.device().event(1).days, 0x1F);
}

} // namespace
} // namespace halvo::test

namespace halvo::test {
namespace {

// Found by the soak: a power cut just before summer time ended, and the clock set for the new
// offset (which clears the status of 0) hid the lost memory: the table stayed vacant until the
// daily check.
TEST_F(KeptSchedule, AClockSetAfterAPowerCutStillHasTheScheduleAppliedAgain) {
    load({});
    start(serve::DaemonOptions{.verify_at = std::nullopt, .keep_clock = true});
    keep(file("week.schedule", "0 normal Mon-Sun 18:00 A1 on\n"));
    turns();
    ASSERT_EQ(hhmm(0), 18 * 60);
    aux_.let_time_pass(10 * sim::MINUTE_MS);
    turns();

    aux_.device().power_off();
    aux_.let_time_pass(sim::MINUTE_MS);
    aux_.device().power_on(false);                    // every place vacant, status 0
    clock_.offset = [](std::int64_t) { return 120; }; // the host's offset changes
    for (int i = 0; i < 5 * 60 && aux_.device().event(0).vacant(); ++i) {
        aux_.let_time_pass(sim::SECOND_MS);
        turns(1);
    }
    EXPECT_TRUE(logged("clock set to")) << log_text();
    EXPECT_EQ(hhmm(0), 18 * 60) << log_text();
}

} // namespace
} // namespace halvo::test
