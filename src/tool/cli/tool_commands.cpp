/*
 * Builds the commands that work on the interface itself and hands them out as one list. A builder
 * returns a name, help words and a set-up function; the set-up declares options on a CLI::App,
 * backed by storage from keep(), and returns the Handler that later runs with a Tool. Handlers
 * judge their arguments first and then call tool.client(), which opens the line on first use, so a
 * mistyped word costs no traffic. Commands here that wipe or vacate events call BACKUP_BEFORE
 * ahead of their first change. setclock also carries a part that runs before its handler, in the
 * caller's process.
 */
#include "tool/cli/backup_commands.h"
#include "tool/cli/command_table.h"

#include "protocol/event_file_bytes.h"
#include "tool/cli/kept_by_daemon.h"
#include "tool/cli/later_work.h"
#include "tool/cli/output.h"
#include "tool/client/error.h"
#include "tool/client/event_text.h"
#include "tool/client/units.h"

#include <memory>
#include <ostream>

namespace halvo::tool {

namespace {

// Storage shared by a command's options and its handler. CLI11 writes into it while parsing, after
// the set-up function has returned, so a local variable would be gone by then; the handler's
// captured copy of the pointer keeps it alive. make_shared value-initializes, so a flag not given
// reads false and a text not given reads empty.
template <typename T> std::shared_ptr<T> keep() {
    return std::make_shared<T>();
}

// Throws instead of asking, so a script never hangs on a question. Callers put it ahead of the
// backup and of the first change, so a refusal leaves the events as they were.
void need_yes(bool yes, const std::string& command, const std::string& what) {
    if (!yes) throw USAGE_ERROR(command + " " + what + "; give --yes to go ahead");
}

// A day and time such as "TUE 16:35", with hour and minute padded to two digits.
std::string clock_text(DAY day, int hour, int minute) {
    char text[16];
    // The temporary string gives snprintf a terminated text and lives until the call returns. The
    // size given cuts an overlong text short instead of writing past the buffer.
    std::snprintf(text, sizeof text, "%s %02d:%02d", std::string(DAY_NAMES[day]).c_str(), hour,
                  minute);
    return text;
}

EventTable upload_with_progress(Tool& tool) {
    // With a table kept by the daemon there may be no upload at all; the callback only matters
    // when bytes really come over the line.
    EventTable table = tool.event_table(
        [&](int done, int total) { tool.progress("bytes", done, total, BYTE_SECONDS); });
    // The progress line goes before the table is returned, so the caller's own output starts on a
    // clean line.
    tool.progress_done();
    return table;
}

// Vacates every slot with two changes of the base housecode (the device erases its events on
// each), back to the one it had: three short commands in place of 128. A stop signal (Ctrl-C)
// between the two would leave the interface on the other housecode: it waits for the way back.
void erase_all(Tool& tool) {
    // The status is read before the signals are held, so a stop that comes during this exchange
    // still takes effect with nothing changed.
    Client& client = tool.client();
    const Status status = client.status();
    // When the status names no base housecode, A is taken, and the interface ends on A.
    const HOUSECODE base = status.base_housecode.value_or(A);
    // Released by the destructor, also when one of the two changes throws, so the command can't
    // leave the stop signals blocked behind it.
    const StopSignalsHeld held(tool.host());
    // The stopover has to differ from the base, or there would be no change: A goes A, B, A, and
    // any other goes by way of A, such as C, A, C.
    client.set_base_housecode(base == A ? B : A);
    client.set_base_housecode(base);
}

Command info() {
    return {"info", "", "the interface's clock, base housecode and status", [](CLI::App&) {
                return Handler([](Tool& tool) {
                    const Status status = tool.client().status();
                    // Through a daemon, the schedule it keeps.
                    const auto schedule = tool.host().kept_schedule();
                    // And what troubles it: a refused schedule file, states not saved.
                    const auto served = tool.host().daemon_status();
                    // Without a daemon both optionals are empty, and either format then shows the
                    // interface's status alone. In JSON the schedule gets a key of its own, while
                    // the daemon's troubles are written into the same object by the function
                    // called.
                    if (tool.json()) {
                        nlohmann::json j = STATUS_JSON(status);
                        if (schedule) j["schedule"] = SCHEDULE_JSON(*schedule);
                        if (served) DAEMON_TROUBLE_JSON(*served, j);
                        // The schedule's file name need not be UTF-8.
                        tool.out()
                            << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                            << "\n";
                    } else {
                        tool.out() << STATUS_TEXT(status);
                        if (schedule) tool.out() << SCHEDULE_TEXT(*schedule);
                        if (served) tool.out() << DAEMON_TROUBLE_TEXT(*served);
                    }
                    return EXIT_DONE;
                });
            }};
}

// How long a `--for` holds: "20m" as a scene's wait is written, more than 0.
std::int64_t for_seconds(const std::string& text) {
    // READ_WAIT answers in milliseconds, or nothing for text it can't read. Anything under 1000 is
    // refused as well, so the division below yields at least 1: 90s is 90000 ms and gives 90.
    const auto ms = READ_WAIT(text);
    if (!ms || *ms < 1000)
        throw USAGE_ERROR("--for " + text +
                          ": expected a time such as 90s, 20m or 2h (at most 24h)");
    return *ms / 1000;
}

// One builder for on, off and dim, told apart by `function`. Off declares no --for, so its
// `lasting` stays empty and the handler takes the path that sends at once. The flags are captured
// by value because the set-up and the handler run after this call has returned.
Command direct(const std::string& name, std::uint8_t function) {
    const bool dim = function == FUNCTION_DIM;
    const bool timed = function != FUNCTION_OFF; // on and dim end after a --for
    return {name,
            dim     ? "UNITS... LEVEL [--for TIME]"
            : timed ? "UNITS... [--for TIME]"
                    : "UNITS...",
            dim ? "dim units to LEVEL (0 brightest .. 15 dimmest)" : "switch units " + name,
            [function, dim, timed](CLI::App& app) {
                auto args = keep<std::vector<std::string>>();
                auto lasting = keep<std::string>();
                app.add_option("UNITS", *args, dim ? "units, then the level" : "units")->required();
                if (timed)
                    app.add_option("--for", *lasting,
                                   dim ? "then back to the state before, after TIME (20m; the "
                                         "daemon sends it)"
                                       : "then off, after TIME (20m; the daemon sends it)");
                return Handler([args, lasting, function, dim](Tool& tool) {
                    // A copy, since dim takes the last word off below and the parsed arguments are
                    // shared storage.
                    std::vector<std::string> units = *args;
                    int level = 0;
                    if (dim) {
                        // Units and level arrive as one list, and only the position tells them
                        // apart: "dim porch 5" leaves porch as the units and 5 as the level, while
                        // "dim 5" is one word short and is refused.
                        if (units.size() < 2) throw USAGE_ERROR("dim needs UNITS... LEVEL");
                        level = PARSE_LEVEL(units.back());
                        units.pop_back();
                    }
                    // Resolved here, with the config's names at hand, so a wrong unit is reported
                    // before a first command has gone out to another.
                    const auto targets = PARSE_UNITS_LIST(units, &tool.config);
                    // Captures this handler's locals by reference, so it may be called only while
                    // the handler is still running. The device is asked for inside it, so building
                    // it opens nothing.
                    const auto send = [&] {
                        // One direct command goes out per target; a failure part way leaves the
                        // targets before it switched.
                        for (const Target& target : targets)
                            tool.client().direct(target.housecode, target.units, function, level);
                    };
                    if (lasting->empty()) {
                        send();
                        return EXIT_DONE;
                    }
                    const std::int64_t seconds = for_seconds(*lasting);
                    // Looked up before anything is sent: units switched on with nobody to end the
                    // timer would stay on.
                    LaterWork* later = tool.host().later_work();
                    if (later == nullptr)
                        throw ToolError(EXIT_NEEDS_DAEMON,
                                        "--for needs the daemon: a timer is kept and its end sent "
                                        "by 'cp290 serve', and none serves the device; nothing "
                                        "sent");
                    // The first command isn't sent here: `send` is handed over along with the
                    // targets and the time, and the text that comes back is what the user sees.
                    tool.out() << later->send_for(targets, function, level, seconds, send) << "\n";
                    return EXIT_DONE;
                });
            }};
}

// The next minute of the week after `t`'s, as the interface's clock holds it.
void next_minute(LocalTime& t) {
    // The carry runs from minutes to hours to the weekday and stops at the first that does not
    // overflow: SUN 23:59 becomes MON 00:00. Year, month and day of the month are left alone, so
    // afterwards only the weekday and the time of `t` may be used.
    t.second = 0;
    if (++t.minute < 60) return;
    t.minute = 0;
    if (++t.hour < 24) return;
    t.hour = 0;
    t.weekday = static_cast<DAY>((t.weekday + 1) % DAYS_IN_WEEK);
}

// The interface's clock counts from the moment it is set, and it takes minutes only: set at
// 12:32:19 to 12:32, it would run 19 s behind for ever. So the host's own time is sent at a
// minute's start: this waits for the next one (at most a minute, on a terminal with the
// seconds left). In the caller's process, before the command is handed to a daemon.
void wait_for_minute(Tool& tool, const CLI::App& command) {
    // A time given by the user goes out as it is, and --check sets nothing, so neither has a
    // minute to wait for. The options are looked up by their text, which must stay the same as in
    // setclock()'s add_option and add_flag.
    if (command.count("--check") > 0 || command.count("DAY HH:MM") > 0) return;
    LocalTime now = tool.host().now();
    if (now.second == 0) return;
    // At 12:32:19 this is 41 s, and next_minute turns the announced time into 12:33.
    int left = 60 - now.second;
    next_minute(now);
    const std::string at = clock_text(now.weekday, now.hour, now.minute);
    if (!tool.host().progress_wanted()) {
        tool.host().pause(left);
        return;
    }
    // Waits in steps of one second so that the countdown can be rewritten; with no progress
    // wanted, the single pause above covers the same time.
    for (; left > 0; --left) {
        tool.progress_text("setting the clock to " + at + " in " + std::to_string(left) + " s");
        tool.host().pause(1);
    }
    tool.progress_done();
}

// The last member, wait_for_minute, is the part that runs ahead of the handler. It passes nothing
// on: the two meet only through the clock.
Command setclock() {
    return {"setclock", "[DAY HH:MM] | --check",
            "set the interface's clock (default: the host's local time, at the next minute's "
            "start); --check compares",
            [](CLI::App& app) {
                auto args = keep<std::vector<std::string>>();
                auto check = keep<bool>();
                app.add_option("DAY HH:MM", *args, "the day (Mon..Sun) and time");
                app.add_flag("--check", *check, "print the difference and set nothing");
                return Handler([args, check](Tool& tool) {
                    // Read afresh after the wait, so it is the new minute that gets sent; the time
                    // from before the wait would be a minute old.
                    const LocalTime now = tool.host().now();
                    if (*check) {
                        if (!args->empty())
                            throw USAGE_ERROR("setclock --check takes no DAY HH:MM");
                        const Status status = tool.client().status();
                        if (!status.day)
                            throw ToolError(EXIT_DEVICE, "the interface's clock holds no day");
                        // The interface's minute half gone, the host's with its seconds.
                        const int ahead = CLOCK_OFFSET_MINUTES(
                            MINUTE_OF_WEEK(*status.day, status.hour, status.minute) + 0.5,
                            WEEK_MINUTE(now));
                        if (tool.json()) {
                            // Starts from the full status and drops what isn't the clock. The new
                            // object below is built with a copy of `out` before the assignment
                            // replaces it, which is how `out` can hold its own former value under
                            // "interface".
                            nlohmann::json out = STATUS_JSON(status);
                            out.erase("base_housecode");
                            out.erase("status");
                            out = {{"interface", out},
                                   {"host",
                                    {{"day", DAY_NAMES[now.weekday]},
                                     {"hour", now.hour},
                                     {"minute", now.minute}}},
                                   {"ahead_minutes", ahead}};
                            tool.out() << out.dump() << "\n";
                        } else {
                            tool.out()
                                << "interface "
                                << clock_text(*status.day, status.hour, status.minute) << ", host "
                                << clock_text(now.weekday, now.hour, now.minute) << ": ";
                            if (ahead == 0)
                                tool.out() << "the same minute\n";
                            else
                                tool.out() << "the interface is " << (ahead > 0 ? ahead : -ahead)
                                           << " minute" << (ahead == 1 || ahead == -1 ? "" : "s")
                                           << (ahead > 0 ? " ahead\n" : " behind\n");
                        }
                        // The result is in the exit code too, in both formats, so a script can
                        // compare clocks without reading the text.
                        return ahead == 0 ? EXIT_DONE : EXIT_DIFFERS;
                    }
                    // A clock kept by the daemon is not the command's to set. A plain setclock
                    // then has nothing to do and succeeds, while a time given by hand is an error,
                    // because the user's wish can't be met.
                    if (const auto kept = CLOCK_KEPT_WORDS(tool)) {
                        if (!args->empty())
                            throw USAGE_ERROR(*kept + " and would set it back: nothing set; "
                                                      "'cp290 setclock --check' compares");
                        tool.out() << *kept << ": nothing set\n";
                        return EXIT_DONE;
                    }
                    DAY day = now.weekday;
                    TimeOfDay time{now.hour, now.minute};
                    // Exactly two words replace the host's day and time, none keeps them, and one
                    // or three are refused.
                    if (args->size() == 2) {
                        day = PARSE_DAY((*args)[0]);
                        time = PARSE_TIME((*args)[1]);
                    } else if (!args->empty()) {
                        throw USAGE_ERROR("setclock takes DAY HH:MM (Tue 16:34), or nothing");
                    }
                    tool.client().set_clock(day, time.hour, time.minute);
                    return EXIT_DONE;
                });
            },
            wait_for_minute};
}

Command events() {
    return {
        "events", "", "upload and list the defined events", [](CLI::App&) {
            return Handler([](Tool& tool) {
                // The whole table is in hand before the first line is printed, so an upload that
                // fails leaves no half list on standard output.
                const EventTable table = upload_with_progress(tool);
                if (tool.json()) {
                    // Made an array from the start: a default json value is null, and a table with
                    // no events would print "null" instead of "[]".
                    nlohmann::json list = nlohmann::json::array();
                    for (int slot = 0; slot < EVENT_SLOTS; ++slot)
                        if (!IS_VACANT(table[static_cast<std::size_t>(slot)]))
                            list.push_back(EVENT_JSON(slot, table[static_cast<std::size_t>(slot)]));
                    tool.out() << list.dump() << "\n";
                    return EXIT_DONE;
                }
                for (const std::string& line : EVENT_LIST_HEADER()) tool.out() << line << "\n";
                for (int slot = 0; slot < EVENT_SLOTS; ++slot)
                    if (!IS_VACANT(table[static_cast<std::size_t>(slot)]))
                        tool.out()
                            << EVENT_LIST_LINE(slot, table[static_cast<std::size_t>(slot)]) << "\n";
                tool.out() << "\n" << EVENT_LIST_SUMMARY(table) << "\n";
                return EXIT_DONE;
            });
        }};
}

// SLOT MODE [DAYS] HH:MM UNITS FUNCTION [LEVEL]
int event_set(Tool& tool, const std::vector<std::string>& a) {
    constexpr const char* FORM = "event set SLOT MODE [DAYS] HH:MM UNITS FUNCTION [LEVEL]";
    if (a.size() < 2) throw USAGE_ERROR(std::string("expected ") + FORM);
    const int slot = PARSE_SLOT(a[0]);
    const std::uint16_t mode = PARSE_MODE(a[1]);
    const bool one_day = mode == MODE_TODAY || mode == MODE_TOMORROW;
    // `i` is the next word not yet read. With days it moves on to 3, with today or tomorrow it
    // stays at 2, and the checks below count from it instead of from fixed places.
    std::size_t i = 2;
    std::uint8_t days = 0;
    if (!one_day) {
        if (a.size() <= i) throw USAGE_ERROR(std::string("expected ") + FORM);
        days = PARSE_DAYS(a[i++]);
    }
    // Caught here because the day would otherwise be read as the time, and the user would be told
    // of a bad time instead of a word too many.
    if (one_day && a.size() > i && READ_DAYS(a[i]))
        throw USAGE_ERROR(std::string(a[1]) + " takes no days ('" + a[i] +
                          "'): its one day comes from the interface's clock; expected event set " +
                          "SLOT " + a[1] + " HH:MM UNITS FUNCTION [LEVEL]");
    // Time, units and function are still to come, so three words must be left; this guards a[i] to
    // a[i + 2] below.
    if (a.size() < i + 3)
        throw USAGE_ERROR(std::string("expected ") + FORM +
                          (one_day ? " (today and tomorrow take no DAYS)" : ""));
    const TimeOfDay time = PARSE_TIME(a[i]);
    const auto targets = PARSE_UNITS(a[i + 1], &tool.config);
    // An event record has room for one housecode and its units. Units spread over two housecodes,
    // or a target without units, can't be put in one slot.
    if (targets.size() != 1 || targets[0].units.empty())
        throw USAGE_ERROR("units '" + a[i + 1] + "': an event switches units of one housecode");
    const std::uint8_t function = PARSE_FUNCTION(a[i + 2]);
    i += 3;
    int level = 0;
    if (function == FUNCTION_DIM) {
        if (a.size() <= i) throw USAGE_ERROR("dim needs a LEVEL, 0 (brightest) to 15 (dimmest)");
        level = PARSE_LEVEL(a[i++]);
    }
    // By now `i` is past the last word used, so any surplus shows here: "5 normal DAYS 16:30 porch
    // on" ends at 6 of 6, while a level after "on" makes it 6 of 7 and is refused.
    if (a.size() != i)
        throw USAGE_ERROR("unexpected argument '" + a[i] + "' after the " +
                          (function == FUNCTION_DIM ? "level" : "function"));
    // Comes after the parsing, so a typing mistake is reported first, and before the download, so
    // a refused slot is never written.
    REFUSE_SCHEDULE_SLOTS(tool, {slot}, "event set");

    Client& client = tool.client();
    if (one_day) {
        // Its one day from the interface's own clock, as the menu program takes it.
        const Status status = client.status();
        // Only now can the days be filled in, as they depend on the interface's answer; for the
        // other modes they were read from the arguments.
        days = mode == MODE_TODAY ? status.day_bits : NEXT_DAY_BIT(status.day_bits);
    }
    // The values go in by position, so their order must match the order of TIMER_EVENT's fields.
    // Level and function share the last one.
    const TIMER_EVENT event{mode,
                            days,
                            static_cast<std::uint16_t>(time.hour),
                            static_cast<std::uint16_t>(time.minute),
                            targets[0].units.units_1_8(),
                            targets[0].units.units_9_16(),
                            HOUSECODE_CODE_OF(targets[0].housecode),
                            LEVEL_FUNCTION_OF(level, function)};
    client.download(slot, event);
    return EXIT_DONE;
}

// Two forms: --all wipes the table by way of the base housecode, while named slots are cleared one
// by one. `yes` counts only with --all.
int event_clear(Tool& tool, const std::vector<std::string>& slots, bool all, bool yes) {
    if (all) {
        if (!slots.empty()) throw USAGE_ERROR("event clear takes SLOT... or --all, not both");
        need_yes(yes, "event clear --all", "vacates every slot");
        REFUSE_SCHEDULE_SLOTS(tool, SCHEDULE_SLOTS(tool), "event clear --all");
        // The function given tells whether the table holds anything to lose; an empty one has
        // nothing worth backing up.
        BACKUP_BEFORE(tool, "erase", [](const EventTable& t) { return COUNT_DEFINED(t) > 0; });
        erase_all(tool);
        return EXIT_DONE;
    }
    if (slots.empty()) throw USAGE_ERROR("event clear needs SLOT... (0 to 127) or --all --yes");
    std::vector<int> numbers;
    // All numbers are read before any slot is cleared, so a bad third one leaves the first two as
    // they were.
    for (const std::string& slot : slots) numbers.push_back(PARSE_SLOT(slot));
    REFUSE_SCHEDULE_SLOTS(tool, numbers, "event clear");
    // Here only the named slots count: when all of them are vacant already, the clearing loses
    // nothing, whatever the rest of the table holds.
    BACKUP_BEFORE(tool, "clear", [&numbers](const EventTable& t) {
        for (int slot : numbers)
            if (!IS_VACANT(t[static_cast<std::size_t>(slot)])) return true;
        return false;
    });
    for (int slot : numbers) tool.client().clear(slot);
    return EXIT_DONE;
}

Command event() {
    return {"event",
            "set SLOT MODE [DAYS] HH:MM UNITS FUNCTION [LEVEL] | clear SLOT... | clear --all --yes",
            "define or vacate timer events (MODE normal, security, today, tomorrow)",
            [](CLI::App& app) {
                // Exactly one subcommand has to be given, which is why the handler can take "not
                // set" to mean clear.
                app.require_subcommand(1);
                auto set_args = keep<std::vector<std::string>>();
                auto clear_args = keep<std::vector<std::string>>();
                auto all = keep<bool>();
                auto yes = keep<bool>();
                CLI::App* set = app.add_subcommand("set", "define the event in SLOT");
                set->add_option("ARGS", *set_args, "SLOT MODE [DAYS] HH:MM UNITS FUNCTION [LEVEL]");
                set->allow_extras(false);
                CLI::App* clear = app.add_subcommand("clear", "vacate slots");
                clear->add_option("SLOT", *clear_args, "slots 0 to 127");
                clear->add_flag("--all", *all, "every slot");
                clear->add_flag("--yes", *yes, "go ahead with --all");
                // `set` is a plain pointer to a subcommand owned by `app`, so the handler must run
                // while that CLI::App still exists. The argument storage is shared and has no such
                // limit.
                return Handler([=](Tool& tool) {
                    if (set->parsed()) return event_set(tool, *set_args);
                    return event_clear(tool, *clear_args, *all, *yes);
                });
            }};
}

Command save() {
    return {"save", "FILE", "upload the events into an .X10 file (written beside, then renamed)",
            [](CLI::App& app) {
                auto file = keep<std::string>();
                NAMES_FILE(app.add_option("FILE", *file, "the event file"), true)->required();
                return Handler([file](Tool& tool) {
                    std::string error;
                    // The file is made before the upload, so a place that refuses it costs no
                    // 18 seconds of line time; it replaces the old file only once whole.
                    auto out = tool.host().files().create(*file, error);
                    if (!out) throw USAGE_ERROR(error);
                    const EventTable table = upload_with_progress(tool);
                    const auto bytes = ENCODE_EVENT_FILE(table);
                    // A failed write skips the commit, so the old file isn't replaced by a partial
                    // one. write() reports no reason of its own, hence the general message when
                    // `error` is still empty.
                    if (!out->write(bytes.data(), bytes.size()) || !out->commit(error))
                        throw ToolError(EXIT_USAGE,
                                        error.empty() ? "cannot write " + *file : error);
                    return EXIT_DONE;
                });
            }};
}

// A restored file's fields, checked as the interface would need them. Empty when all is well.
std::string out_of_range(const TIMER_EVENT& e) {
    // Must come first: fields are 16 bits wide and some are cut to a byte below. A housecode code
    // of 0x0141 would become 0x41 there and be judged as a different value.
    for (std::uint16_t field : e.fields())
        if (field > 0xFF) return "a field holds " + std::to_string(field) + ", more than a byte";
    if (MODE_NAME(e.MODE).empty()) return "mode " + std::to_string(e.MODE) + " is no mode";
    // Days are a set of bits, so zero means no day at all, and anything above EVERY_DAY has a bit
    // that belongs to no day.
    if (e.DAYS == 0 || e.DAYS > EVERY_DAY)
        return "days " + std::to_string(e.DAYS) + " are no day set";
    if ((e.MODE == MODE_TODAY || e.MODE == MODE_TOMORROW) &&
        !DAY_OF_BIT(static_cast<std::uint8_t>(e.DAYS)))
        return "a today or tomorrow event holds more than one day";
    if (e.HOUR > 23) return "hour " + std::to_string(e.HOUR) + " is not 0 to 23";
    if (e.MINUTE > 59) return "minute " + std::to_string(e.MINUTE) + " is not 0 to 59";
    if (!HOUSECODE_OF_CODE(static_cast<std::uint8_t>(e.HOUSECODE_CODE)))
        return "housecode code " + std::to_string(e.HOUSECODE_CODE) + " is no housecode";
    // Only the function part of the shared field is judged; the level beside it isn't looked at.
    const std::uint8_t function = FUNCTION_OF(static_cast<std::uint8_t>(e.LEVEL_FUNCTION));
    if (function != FUNCTION_ON && function != FUNCTION_OFF && function != FUNCTION_DIM)
        return "function " + std::to_string(function) + " is not on, off or dim";
    return {};
}

Command restore() {
    return {"restore", "FILE [--raw] | --backup NAME [--dry-run]",
            "replace the interface's events with an .X10 file's, checked whole first; or send "
            "the slots that differ from one of the daemon's backups",
            [](CLI::App& app) {
                auto file = keep<std::string>();
                auto raw = keep<bool>();
                auto backup = keep<std::string>();
                auto dry_run = keep<bool>();
                NAMES_FILE(app.add_option("FILE", *file, "the event file"));
                app.add_flag("--raw", *raw, "send fields the interface does not know as they are");
                app.add_option("--backup", *backup, "one of the daemon's backups (cp290 backups)");
                app.add_flag("--dry-run", *dry_run, "with --backup: show what would change");
                return Handler([file, raw, backup, dry_run](Tool& tool) {
                    // A backup name selects a separate path that ends here, so all that follows
                    // deals with a FILE only. The options are told apart by hand, since each is
                    // optional to the parser.
                    if (!backup->empty()) {
                        if (!file->empty() || *raw)
                            throw USAGE_ERROR("restore takes FILE [--raw] or --backup NAME, "
                                              "not both");
                        return RESTORE_FROM_BACKUP(tool, *backup, *dry_run);
                    }
                    if (file->empty()) throw USAGE_ERROR("restore needs FILE or --backup NAME");
                    if (*dry_run) throw USAGE_ERROR("restore --dry-run goes with --backup NAME");
                    std::string error;
                    auto in = tool.host().files().open(*file, error);
                    if (!in) throw USAGE_ERROR(error);
                    // The whole file, so that bytes after the records can be named.
                    std::vector<std::uint8_t> bytes;
                    std::uint8_t chunk[4096];
                    for (;;) {
                        // One read may bring less than a full chunk, so only `got` bytes are
                        // added, and only zero means the end.
                        const long got = in->read(chunk, sizeof chunk, error);
                        if (got < 0) throw USAGE_ERROR(error);
                        if (got == 0) break;
                        bytes.insert(bytes.end(), chunk, chunk + got);
                    }
                    EventTable table = VACANT_TABLE();
                    // Judged strictly first, then once more with extra bytes allowed. If the
                    // second finds nothing, bytes after the records are the sole fault, and that
                    // is the one --raw accepts; any other stops the command even with --raw.
                    const std::string fault = EVENT_FILE_FAULT(bytes, table);
                    const bool only_extra =
                        !fault.empty() && EVENT_FILE_FAULT(bytes, table, true).empty();
                    if (!fault.empty() && !(only_extra && *raw))
                        throw USAGE_ERROR(
                            *file + ": " + fault +
                            (only_extra ? " (--raw sends the records without them)" : ""));
                    // Slots to send, in rising order. A slot is listed before the --raw test, so
                    // --raw skips the range check but not the sending.
                    std::vector<int> defined;
                    for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
                        const TIMER_EVENT& e = table[static_cast<std::size_t>(slot)];
                        if (IS_VACANT(e)) continue;
                        defined.push_back(slot);
                        if (*raw) continue;
                        const std::string fault = out_of_range(e);
                        if (!fault.empty())
                            throw USAGE_ERROR(*file + ": slot " + std::to_string(slot) + ": " +
                                              fault + " (--raw sends it as it is)");
                    }
                    // Asked for once the file has passed and before the erase. A table already
                    // equal to the file's in every slot loses nothing by being replaced.
                    BACKUP_BEFORE(tool, "restore", [&table](const EventTable& t) {
                        for (int slot = 0; slot < EVENT_SLOTS; ++slot)
                            if (!SAME_EVENT(t[static_cast<std::size_t>(slot)],
                                            table[static_cast<std::size_t>(slot)]))
                                return true;
                        return false;
                    });
                    // From here on the old events are gone, which is why the checks on the file
                    // all stand above. Vacant slots need no command after this: with slots 3 and 7
                    // defined, just two downloads follow.
                    erase_all(tool);
                    const int total = static_cast<int>(defined.size());
                    for (int i = 0; i < total; ++i) {
                        tool.progress("slots", i, total, DOWNLOAD_SECONDS);
                        tool.client().download(
                            defined[static_cast<std::size_t>(i)],
                            table[static_cast<std::size_t>(defined[static_cast<std::size_t>(i)])]);
                    }
                    // The loop reports before a send, so it ends on 1 of 2; this call brings the
                    // count to 2 of 2, with no time left to reckon.
                    tool.progress("slots", total, total, 0);
                    tool.progress_done();
                    return EXIT_DONE;
                });
            }};
}

Command base() {
    return {"base", "HOUSECODE --yes", "set the base housecode (erases every event)",
            [](CLI::App& app) {
                auto housecode = keep<std::string>();
                auto yes = keep<bool>();
                app.add_option("HOUSECODE", *housecode, "A to P")->required();
                app.add_flag("--yes", *yes, "go ahead: every event is erased");
                return Handler([housecode, yes](Tool& tool) {
                    // The letter is read before --yes is asked for, so a wrong one is reported as
                    // such. The erasing is the interface's own doing when the base changes, the
                    // same effect erase_all relies on.
                    const HOUSECODE letter = PARSE_HOUSECODE(*housecode);
                    need_yes(*yes, "base", "erases every event");
                    BACKUP_BEFORE(tool, "erase",
                                  [](const EventTable& t) { return COUNT_DEFINED(t) > 0; });
                    tool.client().set_base_housecode(letter);
                    return EXIT_DONE;
                });
            }};
}

Command selftest() {
    return {"selftest", "--yes", "run the interface's self-test (it destroys the events)",
            [](CLI::App& app) {
                auto yes = keep<bool>();
                app.add_flag("--yes", *yes, "go ahead: the events and the clock are destroyed");
                return Handler([yes](Tool& tool) {
                    need_yes(*yes, "selftest", "destroys every event and the clock");
                    BACKUP_BEFORE(tool, "erase",
                                  [](const EventTable& t) { return COUNT_DEFINED(t) > 0; });
                    // A failed test is a result and not an exception: it is printed like a pass,
                    // and the exit code tells the two apart.
                    const bool passed = tool.client().self_test();
                    if (tool.json())
                        tool.out() << nlohmann::json{{"passed", passed}}.dump() << "\n";
                    else
                        tool.out() << (passed ? "passed\n" : "failed\n");
                    return passed ? EXIT_DONE : EXIT_DEVICE;
                });
            }};
}

// Declared ahead because monitor() hands the function itself to Handler before its definition
// below.
int monitor_run(Tool& tool);

Command monitor() {
    return {"monitor", "", "print each report the interface sends on its own, until stopped",
            [](CLI::App&) { return Handler(monitor_run); }};
}

// How long one wait for a report lasts, so a stop request is seen soon.
constexpr int MONITOR_WAIT_MS = 500;
// Keeps the attempts to reopen a lost line from running in a tight loop.
constexpr double REOPEN_PAUSE_SECONDS = 1.0;

// Runs until a stop is requested and rides out a lost line. The first opening stands outside the
// try, so a line missing at the start ends the command instead of being waited for; errors other
// than LINK_ERROR end it too.
int monitor_run(Tool& tool) {
    Client& client = tool.client();
    // The same device object is closed and reopened below, so `client` stays usable across a
    // break.
    AuxDevice& device = client.device();
    while (!tool.host().stop_requested()) {
        try {
            const auto report = client.wait_report(MONITOR_WAIT_MS);
            // No report within the wait is the usual case; going round again is what checks for a
            // stop, at least about twice a second.
            if (!report) continue;
            const LocalTime now = tool.host().now();
            if (tool.json())
                tool.out() << REPORT_JSON(now, *report).dump() << "\n";
            else
                tool.out() << REPORT_TEXT(now, *report) << "\n";
            // Without the flush a reader at the other end of a pipe would see reports only when
            // the buffer fills.
            tool.out().flush();
        } catch (const LINK_ERROR& lost) {
            // Goes to standard error, so standard output holds reports only, also in JSON.
            tool.err() << "cp290: " << lost.what() << "; waiting for it to come back\n";
            device.close();
            // Tries without limit, pausing before each attempt and looking for a stop before each
            // pause. The reason for a failed attempt is dropped, as the loss was announced once
            // already. The break leaves this loop only, and the outer one goes on waiting for
            // reports.
            for (;;) {
                if (tool.host().stop_requested()) return EXIT_DONE;
                tool.host().pause(REOPEN_PAUSE_SECONDS);
                std::string error;
                if (device.open("AUX", error)) break;
            }
            tool.err() << "cp290: the line is back\n";
        }
    }
    return EXIT_DONE;
}

} // namespace

// Calling this opens no device and parses nothing. Option storage comes into being only when a
// command's set-up function is run on a CLI::App.
CommandList TOOL_COMMANDS() {
    return {info(),
            direct("on", FUNCTION_ON),
            direct("off", FUNCTION_OFF),
            direct("dim", FUNCTION_DIM),
            setclock(),
            events(),
            event(),
            save(),
            restore(),
            BACKUPS_COMMAND(),
            base(),
            selftest(),
            monitor()};
}

} // namespace halvo::tool
