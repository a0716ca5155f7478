/*
 * Defines the subcommands that read a schedule or an event file, compare it with the interface's
 * event table, and print, send, convert or draw the result. Each one registers its options while
 * the command line is set up and returns a handler that runs later, so the option values live in
 * storage both share. In diff and apply the file is resolved before the upload, and the plan comes
 * from the uploaded table; apply alone sends changes. Files, the clock and the zone offset are
 * reached through the tool's host, and failures leave a handler as exceptions.
 */
#include "tool/schedule/commands/schedule_commands.h"

#include "protocol/event_file_bytes.h"
#include "tool/schedule/check.h"
#include "tool/schedule/commands/event_json.h"
#include "tool/schedule/formats.h"
#include "tool/schedule/plan.h"
#include "tool/schedule/plot.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

namespace halvo::tool {
namespace {

namespace sch = halvo::schedule;

// Through the host: the client's file when the daemon runs the command.
std::string read_text(Tool& tool, const std::string& name) {
    std::string text, reason;
    // A failed read ends the command here, so callers can take an empty result as an empty file.
    if (!tool.host().read_file(name, text, reason, false))
        throw USAGE_ERROR("cannot read " + name + ": " + reason);
    return text;
}

// Through the host's files: the new bytes take the old file's place only once they are whole.
void replace_file(Tool& tool, const std::string& name, const std::string& bytes) {
    std::string error;
    auto file = tool.host().files().create(name, error);
    if (!file) throw USAGE_ERROR(error);
    // The commit is tried only after a full write, so a failed write cannot replace the old file.
    // `write` is not handed `error`, so when it fails there may be no reason to give, and the
    // fallback message at least names the file.
    if (!file->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) ||
        !file->commit(error))
        throw USAGE_ERROR(error.empty() ? "cannot write " + name : error);
}

// The schedule code takes its own alias type, keyed by name. When the config lists one name twice,
// the later entry overwrites the earlier.
sch::Aliases aliases_of(const Config& config) {
    sch::Aliases aliases;
    for (const Alias& a : config.aliases) aliases[a.name] = {a.housecode, a.units};
    return aliases;
}

// Gathers what resolving needs besides the text: the date, the place and the zone offset. An empty
// `date` means today by the host's clock, not by this process's own.
sch::When when_of(Tool& tool, const std::string& date) {
    sch::When when;
    if (date.empty()) {
        const LocalTime now = tool.host().now();
        when.date = std::chrono::year_month_day{
            std::chrono::year(now.year), std::chrono::month(static_cast<unsigned>(now.month)),
            std::chrono::day(static_cast<unsigned>(now.day_of_month))};
    } else if (const auto d = sch::DATE_OF(date)) {
        when.date = *d;
    } else {
        // Thrown while the handler is still preparing, so a mistyped date never costs an upload.
        throw USAGE_ERROR("--date " + date + ": expected YYYY-MM-DD");
    }
    // Without a configured location the field stays unset. It must not default to zeros, because
    // latitude 0, longitude 0 is a real place with sun times of its own.
    if (tool.config.location)
        when.location =
            sch::Location{tool.config.location->latitude, tool.config.location->longitude};
    // The offset is looked up for each instant, as it can differ within one date when the clocks
    // change. The lambda holds the host by reference, so a `When` must not outlive the tool it was
    // made from.
    when.offset = [&host = tool.host()](std::int64_t unix_seconds) {
        return host.utc_offset_minutes(unix_seconds);
    };
    return when;
}

void say(Tool& tool, const std::string& file, const sch::Error& e) {
    tool.err() << (e.line ? sch::FORMAT_ERROR(file, e) : file + ": " + e.message) << "\n";
}

// Takes a count and not the list, because resolve_file's list holds warnings too and these must
// not be counted. A count of 1 gives "1 error in FILE", 3 gives "3 errors in FILE".
[[noreturn]] void refused(std::size_t errors, const std::string& file) {
    throw ToolError(EXIT_USAGE, "nothing was sent: " + std::to_string(errors) + " error" +
                                    (errors == 1 ? "" : "s") + " in " + file);
}

// Errors as FILE:LINE:COLUMN lines, then exit 2.
[[noreturn]] void refuse(Tool& tool, const std::string& file,
                         const std::vector<sch::Error>& errors) {
    for (const sch::Error& e : errors) say(tool, file, e);
    refused(errors.size(), file);
}

// A schedule text, parsed and resolved, refused with every error it holds at once; for the
// interface (`for_device`) also where a record would not stay as written. A line whose sun event
// does not happen on the date is a warning, told in line order among the errors.
sch::Resolution resolve_file(Tool& tool, const std::string& file, const sch::When& when,
                             bool for_device = false) {
    sch::Checked checked =
        sch::CHECK_SCHEDULE(read_text(tool, file), aliases_of(tool.config), when, for_device);
    // Warnings are printed also when the schedule is accepted; the error count alone decides
    // whether the command goes on.
    for (const sch::Error& e : checked.said) say(tool, file, e);
    if (!checked.ok()) refused(checked.errors, file);
    // A member is not moved from implicitly on return, so without the explicit move the whole
    // resolution would be copied.
    return std::move(checked.resolution);
}

// A schedule for the interface: resolved, and refused when a record would not stay as written.
sch::Resolution resolve_for_device(Tool& tool, const std::string& file, const sch::When& when) {
    return resolve_file(tool, file, when, true);
}

// A window's time is drawn for the date applied; the interface keeps it until it is sent again
// (a daemon that keeps the schedule draws anew each day).
void say_windows_drawn(Tool& tool, const std::string& file, const sch::Resolution& r,
                       const std::string& date) {
    for (const sch::Resolved& e : r.events) {
        // An event written with a single time has nothing drawn, so it gets no note.
        if (!e.entry.window_end) continue;
        // Pairing the resolved minutes with Sun::NONE has them worded as a plain clock time, not
        // as one relative to the sun.
        const std::string time = sch::TIME_WORD({sch::Sun::NONE, e.minutes});
        tool.err() << sch::FORMAT_ERROR(
                          file, {e.entry.line, e.entry.time_column,
                                 "note: " + sch::WHEN_WORD(e.entry) + " drawn as " + time +
                                     (date.empty() ? " for today" : " for " + date) +
                                     "; the interface keeps that time until the next apply"})
                   << "\n";
    }
}

// A table from a file of any format, by its name.
EventTable table_of_file(Tool& tool, const std::string& file, const sch::When& when) {
    EventTable table = VACANT_TABLE();
    std::vector<sch::Error> errors;
    const sch::Format format = sch::FORMAT_OF_NAME(file);
    // A name with no known ending also counts as schedule text. resolve_file prints and throws by
    // itself, so `errors` below serves just the other formats. This is also the one branch that
    // uses `when`.
    if (format == sch::Format::TEXT) return resolve_file(tool, file, when).table;
    const std::string bytes = read_text(tool, file);
    const bool ok =
        format == sch::Format::X10
            ? sch::TABLE_OF_X10(
                  std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                  table, errors)
        : format == sch::Format::CSV ? sch::TABLE_OF_CSV(bytes, table, errors)
                                     : sch::TABLE_OF_JSON(bytes, table, errors);
    // The readers set `table` only on success. Throwing here keeps the vacant table made above
    // from being returned as if the file had held no events.
    if (!ok) refuse(tool, file, errors);
    return table;
}

// Counterpart of table_of_file: the caller picks the format, and the result is the complete
// content of the output, text or binary.
std::string bytes_of(const EventTable& table, sch::Format format) {
    switch (format) {
    case sch::Format::X10: {
        const auto b = ENCODE_EVENT_FILE(table);
        // Built from the iterator range and not from a C string, so zero bytes in the binary image
        // do not cut it short.
        return std::string(b.begin(), b.end());
    }
    case sch::Format::CSV: return sch::CSV_OF_TABLE(table);
    case sch::Format::JSON: return JSON_OF_TABLE(table);
    case sch::Format::TEXT: break;
    }
    // TEXT breaks out of the switch to reach this line, which also gives the function a return on
    // its last path. With no default case, a compiler can warn when a new format is not handled
    // above.
    return sch::TEXT_OF_TABLE(table);
}

// Reads the interface's table once for the command. diff and apply plan against this copy, so a
// change made at the interface afterwards is not in their plan.
EventTable upload(Tool& tool) {
    return tool.event_table(
        [&tool](int done, int total) { tool.progress("bytes", done, total, BYTE_SECONDS); });
}

// The plan for the uploaded table; with `keep_others` the lines without a slot are first placed
// beside the interface's own events.
sch::Plan plan_of(Tool& tool, const std::string& file, sch::Resolution& wanted,
                  const EventTable& device, bool keep_others) {
    // PLACE_BESIDE works on `wanted` itself, so callers must read `wanted.table` after plan_of,
    // not before. Its errors are thrown before a plan exists, and so before apply has sent
    // anything.
    if (keep_others) {
        const std::vector<sch::Error> errors = sch::PLACE_BESIDE(wanted, device);
        if (!errors.empty()) refuse(tool, file, errors);
    }
    return sch::PLAN_APPLY(device, wanted.table, keep_others, wanted.slots);
}

// Options are bound to these values during setup, but the handler reads them after the setup
// function has returned, when locals would be gone. The handler's captured pointers keep them
// alive, so the handler must exist until parsing is over. With no arguments the value is
// value-initialized: a flag starts false, a string empty.
template <typename T, typename... A> std::shared_ptr<T> keep(A&&... a) {
    return std::make_shared<T>(std::forward<A>(a)...);
}

// Goes through resolve_for_device just as apply does, so with the same config and date both refuse
// the same texts. It needs no upload.
Command check() {
    return {"check", "FILE [--date YYYY-MM-DD]",
            "parse, assign slots, resolve sun times and print the schedule as it will run",
            [](CLI::App& app) {
                auto file = keep<std::string>();
                auto date = keep<std::string>();
                NAMES_FILE(app.add_option("FILE", *file, "the schedule"))->required();
                app.add_option("--date", *date, "resolve for this date (default today)");
                return Handler([file, date](Tool& tool) {
                    // Kept in a variable because it is used twice: to resolve the file and to name
                    // the date at the head of the printed text.
                    const sch::When when = when_of(tool, *date);
                    tool.out() << sch::TEXT_OF_RESOLUTION(resolve_for_device(tool, *file, when),
                                                          when);
                    return EXIT_DONE;
                });
            }};
}

// The underscore is there because `export` is a C++ keyword; the command's name has none.
Command export_() {
    return {
        "export", "[--from FILE.X10] [--format text|csv|json]",
        "write the interface's events (or an event file's) as a schedule", [](CLI::App& app) {
            auto from = keep<std::string>();
            auto format = keep<std::string>("text");
            NAMES_FILE(app.add_option("--from", *from, "an event file in place of the interface"));
            app.add_option("--format", *format, "text, csv or json");
            return Handler([from, format](Tool& tool) {
                // Tested before the table is fetched, so a wrong word fails at once and not after
                // an upload.
                const auto f = sch::FORMAT_OF_WORD(*format);
                if (!f) throw USAGE_ERROR("--format " + *format + ": expected text, csv or json");
                // An empty --from selects the interface. This command has no --date, so a schedule
                // text given to --from is resolved for today, which is what the empty date stands
                // for.
                const EventTable table =
                    from->empty() ? upload(tool) : table_of_file(tool, *from, when_of(tool, ""));
                // Ends the progress display before the table itself is written out.
                tool.progress_done();
                tool.out() << bytes_of(table, *f);
                return EXIT_DONE;
            });
        }};
}

Command diff() {
    return {"diff", "FILE [--date YYYY-MM-DD] [--keep-others]",
            "what apply would do; exit 0 when the interface holds the schedule, 3 when not",
            [](CLI::App& app) {
                auto file = keep<std::string>();
                auto date = keep<std::string>();
                auto keep_others = keep<bool>();
                NAMES_FILE(app.add_option("FILE", *file, "the schedule"))->required();
                app.add_option("--date", *date, "resolve for this date (default today)");
                app.add_flag("--keep-others", *keep_others, "leave slots the file does not use");
                return Handler([file, date, keep_others](Tool& tool) {
                    // Resolved before the upload, so a faulty file is refused without waiting for
                    // the interface. Not const, because plan_of may still place lines in it.
                    sch::Resolution wanted = resolve_for_device(tool, *file, when_of(tool, *date));
                    const EventTable device = upload(tool);
                    const sch::Plan plan = plan_of(tool, *file, wanted, device, *keep_others);
                    tool.progress_done();
                    tool.out() << sch::PLAN_TEXT(plan, device, wanted.table);
                    // The exit status carries the answer for scripts, so a difference is reported
                    // by its own code and not thrown as an error.
                    return plan.nothing_to_do() ? EXIT_DONE : EXIT_DIFFERS;
                });
            }};
}

// The order of the steps matters: first whether a daemon already keeps a schedule, then the file,
// the upload and the plan, and only then the changes. An exception in any step up to the plan
// leaves the interface's events as they were.
Command apply() {
    return {"apply", "FILE [--date YYYY-MM-DD] [--dry-run] [--keep-others]",
            "bring the interface to the schedule: only the slots that differ are sent",
            [](CLI::App& app) {
                auto file = keep<std::string>();
                auto date = keep<std::string>();
                auto dry_run = keep<bool>();
                auto keep_others = keep<bool>();
                NAMES_FILE(app.add_option("FILE", *file, "the schedule"))->required();
                app.add_option("--date", *date, "resolve for this date (default today)");
                app.add_flag("--dry-run", *dry_run, "upload and plan, send no change");
                app.add_flag("--keep-others", *keep_others, "leave slots the file does not use");
                return Handler([file, date, dry_run, keep_others](Tool& tool) {
                    // A dry run skips this test: it sends no change, so it cannot clash with the
                    // schedule the daemon keeps.
                    if (!*dry_run) {
                        // The daemon's own schedule would undo another's at its next apply.
                        const auto kept = tool.host().kept_schedule();
                        // A kept schedule with an empty file name is treated as none, and the
                        // apply goes ahead.
                        if (kept && !kept->file.empty()) {
                            // Another file is an error, because the daemon would undo it. The kept
                            // file itself is not: the daemon applies it on its own, so the command
                            // tells when that last happened and ends with success, having sent
                            // nothing.
                            if (!tool.host().files().same_file(*file, kept->file))
                                throw USAGE_ERROR(
                                    "schedule apply: the daemon (cp290 serve) keeps the "
                                    "interface to the schedule " +
                                    kept->file +
                                    " and would undo another at its next apply: nothing sent; "
                                    "change that file (it is applied when it changes), or try "
                                    "this one with --dry-run");
                            tool.out() << "the daemon (cp290 serve) keeps the interface to "
                                       << kept->file << " and applies it itself ("
                                       << (kept->applied ? "last at " + *kept->applied
                                                         : std::string("not yet applied"))
                                       << "): nothing sent\n";
                            return EXIT_DONE;
                        }
                    }
                    sch::Resolution wanted = resolve_for_device(tool, *file, when_of(tool, *date));
                    const EventTable device = upload(tool);
                    const sch::Plan plan = plan_of(tool, *file, wanted, device, *keep_others);
                    if (!*dry_run) {
                        // Through a daemon, its backup of the table first.
                        if (!plan.nothing_to_do()) tool.host().table_changing("apply");
                        // The same progress line goes on from the upload's bytes to the slots.
                        Client& client = tool.client();
                        // Both kinds of change share one total, so the progress runs on without
                        // starting again at the clears.
                        const int total =
                            static_cast<int>(plan.downloads.size() + plan.clears.size());
                        int done = 0;
                        // `done++` passes the count of slots already finished: 2 downloads and 1
                        // clear show 0, 1 and 2 of 3. An exception midway leaves the earlier slots
                        // changed; running apply again uploads afresh and plans just what still
                        // differs.
                        for (int slot : plan.downloads) {
                            tool.progress("slots", done++, total, DOWNLOAD_SECONDS);
                            client.download(slot, wanted.table[static_cast<std::size_t>(slot)]);
                        }
                        for (int slot : plan.clears) {
                            tool.progress("slots", done++, total, DOWNLOAD_SECONDS);
                            // Sent as a command of its own, since a cleared slot has no wanted
                            // record to download.
                            client.clear(slot);
                        }
                    }
                    tool.progress_done();
                    tool.out() << (*dry_run ? "would apply: " : "applied: ")
                               << sch::PLAN_SUMMARY(plan) << "\n";
                    // The note says what the interface now keeps, which would be untrue after a
                    // dry run.
                    if (!*dry_run) say_windows_drawn(tool, *file, wanted, *date);
                    return EXIT_DONE;
                });
            }};
}

// Goes from one file to another by way of an event table, with no use of the interface. Sun times
// and windows in a text input therefore come out as the fixed times of the chosen date.
Command convert() {
    return {"convert", "IN OUT [--date YYYY-MM-DD]",
            "between .X10, .csv, .json and schedule text, by the names", [](CLI::App& app) {
                auto in = keep<std::string>();
                auto out = keep<std::string>();
                auto date = keep<std::string>();
                NAMES_FILE(app.add_option("IN", *in, "the file to read"))->required();
                NAMES_FILE(app.add_option("OUT", *out, "the file to write"), true)->required();
                app.add_option("--date", *date, "resolve sun times for this date (default today)");
                return Handler([in, out, date](Tool& tool) {
                    // Written over its input, a schedule would lose its comments, aliases and
                    // sun times to the resolved text.
                    if (tool.host().files().same_file(*in, *out))
                        throw USAGE_ERROR("schedule convert: " + *in + " and " + *out +
                                          " are the same file; write the output elsewhere");
                    // The input is read and checked in full before the output is created, so a bad
                    // input leaves an existing output file alone.
                    const EventTable table = table_of_file(tool, *in, when_of(tool, *date));
                    // The output's format follows from its name, and a name with no known ending
                    // gets schedule text.
                    replace_file(tool, *out, bytes_of(table, sch::FORMAT_OF_NAME(*out)));
                    return EXIT_DONE;
                });
            }};
}

// The first alias of the config that names exactly these units: a table holds no names.
// A picture's bytes to standard output (`-`) or in place of the file, once whole.
class PictureOutput {
  public:
    PictureOutput(Tool& tool, const std::string& name) : tool_(tool), name_(name) {
        // For `-` no file is made and `file_` stays null, which is how write() knows to use
        // standard output.
        if (name_ == "-") return;
        std::string error;
        file_ = tool_.host().files().create(name_, error);
        if (!file_) throw ToolError(EXIT_USAGE, error.empty() ? "cannot write " + name_ : error);
    }
    // Writes and commits in one step, so the whole picture has to come in a single call.
    void write(const std::string& bytes) {
        if (!file_) {
            tool_.out() << bytes;
            return;
        }
        std::string error;
        if (!file_->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) ||
            !file_->commit(error))
            throw ToolError(EXIT_USAGE, error.empty() ? "cannot write " + name_ : error);
    }

  private:
    // Held by reference, so this object must not outlive the tool.
    Tool& tool_;
    std::string name_;
    std::unique_ptr<EventFileOut> file_;
};

Command plot() {
    return {
        "plot", "[FILE | --device] -o WEEK.svg|- [--date YYYY-MM-DD]",
        "draw the week as an SVG picture", [](CLI::App& app) {
            auto file = keep<std::string>();
            auto out = keep<std::string>();
            auto date = keep<std::string>();
            auto device = keep<bool>();
            NAMES_FILE(app.add_option("FILE", *file, "the schedule (or any format convert reads)"));
            app.add_flag("--device", *device, "the interface's events");
            NAMES_FILE(app.add_option("-o,--output", *out, "the SVG file, - for standard output"),
                       true)
                ->required();
            app.add_option("--date", *date, "resolve sun times for this date (default today)");
            return Handler([file, out, date, device](Tool& tool) {
                // True when neither or both are given: with neither it compares true with true,
                // with both false with false. Exactly one source gets past this line.
                if (file->empty() == !*device)
                    throw USAGE_ERROR("schedule plot takes a FILE or --device");
                const sch::When when = when_of(tool, *date);
                // Made before the upload, so a place that refuses it costs no line time.
                PictureOutput output(tool, *out);
                std::vector<sch::Resolved> events;
                // A schedule text already yields resolved events, with their entries as written,
                // so these are drawn directly and not rebuilt from the table.
                if (!file->empty() && sch::FORMAT_OF_NAME(*file) == sch::Format::TEXT) {
                    events = resolve_file(tool, *file, when).events;
                } else {
                    const EventTable table =
                        *device ? upload(tool) : table_of_file(tool, *file, when);
                    // A table has only records, whether it came from the interface or a file, so
                    // events have to be made from it before they can be drawn.
                    events = sch::RESOLVE_TABLE(table, when, tool.config);
                }
                output.write(sch::PLOT_WEEK(
                    events, *device ? "The interface's week" : "Week of " + *file, when.date));
                return EXIT_DONE;
            });
        }};
}

} // namespace

// Returns one command, `schedule`, whose handler passes the call on to the subcommand the user
// named.
CommandList SCHEDULE_COMMANDS() {
    std::string usage;
    // Joins the names as check|export|diff|apply|convert|plot. The same list is written again
    // below where the subcommands are registered, and its names also stand in the summary and the
    // last error message, so a new command has to be added in each place.
    for (const Command& c : {check(), export_(), diff(), apply(), convert(), plot()})
        usage += (usage.empty() ? "" : "|") + c.name;
    return {{"schedule", usage + " ...",
             "text schedules: check, export, diff, apply, convert, plot (schedule --help)",
             [](CLI::App& app) {
                 // Shared with the returned handler, which runs after this function is done. The
                 // App pointers belong to `app`, which must therefore still exist when the handler
                 // runs.
                 auto handlers = std::make_shared<std::vector<std::pair<CLI::App*, Handler>>>();
                 std::string lines = "Commands:\n";
                 for (const Command& c : {check(), export_(), diff(), apply(), convert(), plot()}) {
                     CLI::App* sub = app.add_subcommand(c.name, c.summary);
                     // `define` binds the options to this subcommand now; the handler it returns
                     // is only stored and runs once parsing is over.
                     handlers->emplace_back(sub, c.define(*sub));
                     lines += "  cp290 schedule " + c.name + " " + c.usage + "\n      " +
                              c.summary + "\n";
                 }
                 app.footer(lines + "\nSee cp290(1), SCHEDULES.\n");
                 // Makes CLI11 demand exactly one subcommand, so the search below cannot meet two
                 // that were parsed.
                 app.require_subcommand(1);
                 return Handler([handlers](Tool& tool) {
                     for (auto& [sub, handler] : *handlers)
                         if (sub->parsed()) return handler(tool);
                     // Reached only if no subcommand was parsed; it keeps the handler from ending
                     // without a result.
                     throw USAGE_ERROR("schedule: expected check, export, diff, apply, convert "
                                       "or plot");
                 });
             }}};
}

} // namespace halvo::tool
