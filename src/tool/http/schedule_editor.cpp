/*
 * Answers the editor's four requests and keeps nothing about an open editor between them: the
 * version it opened travels as the ETag that file() sends and save() gets back in If-Match. The
 * path of the kept file is asked of the daemon on each request that needs it. check() and save()
 * both run the text through CHECK_SCHEDULE with the config's aliases, so save() does not rely on
 * an earlier check. save() only replaces the file; nothing here writes to the interface.
 */
#include "tool/http/schedule_editor.h"

#include "tool/client/wire_time.h"
#include "tool/schedule/check.h"
#include "tool/schedule/formats.h"
#include "tool/schedule/plan.h"
#include "tool/schedule/plot.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

namespace halvo::web {

namespace {

using nlohmann::json;
namespace sch = halvo::schedule;

const std::vector<std::pair<std::string, std::string>> HEADERS = {
    {"X-Content-Type-Options", "nosniff"},
    {"Cache-Control", "private, no-cache"},
};

// By default dump() throws on text that is not UTF-8; the file and its path can hold such bytes,
// so they are replaced.
HttpResponse answer(int status, const json& body) {
    return {status, "application/json", HEADERS,
            body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

// An absent field reads as an empty one: no `date` means today, no `text` an empty schedule.
std::string field(const std::map<std::string, std::string>& form, const char* name) {
    const auto at = form.find(name);
    return at == form.end() ? std::string() : at->second;
}

json errors_json(const std::vector<sch::Error>& said) {
    json list = json::array();
    for (const sch::Error& e : said)
        list.push_back({{"line", e.line}, {"column", e.column}, {"message", e.message}});
    return list;
}

sch::Aliases aliases_of(const tool::Config& config) {
    sch::Aliases aliases;
    for (const tool::Alias& a : config.aliases) aliases[a.name] = {a.housecode, a.units};
    return aliases;
}

const char* action_word(sch::SlotChange::Action action) {
    switch (action) {
    case sch::SlotChange::Action::ADD: return "add";
    case sch::SlotChange::Action::CHANGE: return "change";
    case sch::SlotChange::Action::CLEAR: break;
    }
    return "clear";
}

json optional_text(const std::optional<std::string>& text) {
    return text ? json(*text) : json();
}

constexpr const char* CONFIG_LINE = "schedule = week.schedule";

} // namespace

// Each byte is xored in and the result multiplied, in unsigned arithmetic that wraps at 64 bits.
// The quotes are part of the tag, as HTTP writes it, so If-Match can be compared as it comes.
std::string SCHEDULE_ETAG(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        // Where char is signed, a byte of 0x80 or more would otherwise widen to a negative number
        // and flip the upper bits too, so the tag would depend on the platform.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    char tag[24];
    std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(h));
    return tag;
}

ScheduleEditor::ScheduleEditor(serve::Daemon& daemon, const tool::Config& config,
                               ScheduleFiles files, schedule::UtcOffset offset)
    : daemon_(daemon), config_(config), files_(std::move(files)), offset_(std::move(offset)) {
    // Calling an empty std::function throws, so a missing offset becomes UTC once, here.
    if (!offset_) offset_ = [](std::int64_t) { return 0; };
}

std::optional<std::string> ScheduleEditor::kept_file() const {
    auto facts = daemon_.schedule_facts();
    if (!facts || facts->file.empty()) return std::nullopt;
    return facts->file;
}

sch::When ScheduleEditor::when_of(const std::string& date, std::string& error) const {
    sch::When when;
    when.offset = offset_;
    if (config_.location)
        when.location = sch::Location{config_.location->latitude, config_.location->longitude};
    if (date.empty()) { // the host's date now
        const std::int64_t unix = daemon_.clock().unix_seconds();
        // The offset is in minutes and is added before the day is cut off: at 23:30 UTC with an
        // offset of 120, local time is 01:30 and the date is already the next one.
        const std::int64_t local = unix + std::int64_t{offset_(unix)} * 60;
        when.date = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(
            std::chrono::sys_seconds(std::chrono::seconds(local))));
    } else if (const auto d = sch::DATE_OF(date)) {
        when.date = *d;
    } else {
        error = "date " + date + ": expected YYYY-MM-DD";
    }
    return when;
}

HttpResponse ScheduleEditor::file() const {
    const auto path = kept_file();
    if (!path)
        return {404, "text/plain; charset=utf-8", HEADERS,
                std::string("no schedule is kept: put `") + CONFIG_LINE + "` in the config file\n"};
    std::string text, error;
    bool missing = false;
    if (!files_.read || !files_.read(*path, text, missing, error)) {
        if (!missing)
            return {500, "text/plain; charset=utf-8", HEADERS,
                    "cannot read " + *path + ": " + error + "\n"};
        text.clear(); // a kept file not made yet reads as empty
    }
    HttpResponse r{200, "text/plain; charset=utf-8", HEADERS, text};
    // A file not made yet is sent with the tag of the empty text, which is also what save()
    // compares with while it is missing, so the first save can create it.
    r.headers.emplace_back("ETag", SCHEDULE_ETAG(text));
    return r;
}

HttpResponse ScheduleEditor::start() const {
    return answer(200, {{"text", sch::TEXT_OF_TABLE(daemon_.events())},
                        {"config_line", CONFIG_LINE},
                        {"config_file", config_.file}});
}

// A text with errors still gets 200, with the errors listed, no changes and zero seconds; 422 is
// for a date that cannot be read.
HttpResponse ScheduleEditor::check(const std::map<std::string, std::string>& form) const {
    std::string error;
    const sch::When when = when_of(field(form, "date"), error);
    if (!error.empty()) return answer(422, {{"errors", {{"date", error}}}});
    sch::Checked checked = sch::CHECK_SCHEDULE(field(form, "text"), aliases_of(config_), when);
    json changes = json::array();
    double seconds = 0;
    if (checked.ok()) {
        const sch::Resolution& wanted = checked.resolution;
        const sch::Plan plan = sch::PLAN_APPLY(daemon_.events(), wanted.table, false, wanted.slots);
        for (const sch::SlotChange& c : sch::CHANGES_OF(plan, daemon_.events(), wanted.table))
            changes.push_back({{"slot", c.slot},
                               {"action", action_word(c.action)},
                               {"from", optional_text(c.from)},
                               {"to", optional_text(c.to)}});
        // Each slot written or cleared counts as one download: 3 downloads and 2 clears take 5 *
        // DOWNLOAD_SECONDS.
        seconds = static_cast<double>(plan.downloads.size() + plan.clears.size()) *
                  tool::DOWNLOAD_SECONDS;
    }
    const std::string svg =
        sch::PLOT_WEEK(checked.resolution.events, "The schedule as edited", when.date);
    // Where each line's time and days stand in the text, for the picture's events to be moved.
    json lines = json::array();
    for (const sch::Resolved& r : checked.resolution.events) {
        const sch::Entry& e = r.entry;
        // `slot` is read below, so an entry without one has to be left out first.
        if (e.raw || !e.slot) continue;
        lines.push_back({{"slot", *e.slot},
                         {"line", e.line},
                         {"time_column", e.time_column},
                         {"time", sch::TIME_WORD(e.time)},
                         {"sun", e.time.sun != sch::Sun::NONE},
                         {"minutes", r.minutes},
                         {"days", e.days ? json(*e.days) : json()}});
    }
    // The picture's measures go along with it, so the page can relate a place in the picture to a
    // day and hour without numbers of its own.
    return answer(200, {{"errors", errors_json(checked.said)},
                        {"changes", std::move(changes)},
                        {"wire_seconds", seconds},
                        {"week_svg", svg},
                        {"lines", std::move(lines)},
                        {"week_grid",
                         {{"left", sch::PLOT_GRID.left},
                          {"top", sch::PLOT_GRID.top},
                          {"column", sch::PLOT_GRID.column},
                          {"hour", sch::PLOT_GRID.hour}}}});
}

// The order matters: the text is checked before the file is read, so a faulty text gets its errors
// whatever the file's version, and the version is compared before anything is written.
HttpResponse ScheduleEditor::save(const std::map<std::string, std::string>& form,
                                  const std::string* if_match) {
    const auto path = kept_file();
    if (!path)
        return answer(409, {{"error", std::string("no schedule file is kept: put `") + CONFIG_LINE +
                                          "` in the config file" +
                                          (config_.file.empty() ? "" : " (" + config_.file + ")")},
                            {"config_line", CONFIG_LINE}});
    const std::string text = field(form, "text");
    std::string error;
    const sch::When when = when_of(field(form, "date"), error);
    const sch::Checked checked = sch::CHECK_SCHEDULE(text, aliases_of(config_), when);
    if (!checked.ok()) return answer(422, {{"errors", errors_json(checked.said)}});
    std::string now;
    bool missing = false;
    if (!files_.read || (!files_.read(*path, now, missing, error) && !missing))
        return answer(500, {{"error", "cannot read " + *path + ": " + error}});
    if (missing) now.clear();
    // A request without If-Match is refused like one with a wrong tag, so a file is not
    // overwritten blindly. The answer carries the present text and its tag, from which the editor
    // can go on.
    if (if_match == nullptr || *if_match != SCHEDULE_ETAG(now)) {
        HttpResponse r =
            answer(412, {{"error", "the file changed since it was opened"}, {"theirs", now}});
        r.headers.emplace_back("ETag", SCHEDULE_ETAG(now));
        return r;
    }
    if (!files_.replace || !files_.replace(*path, text, error))
        return answer(500, {{"error", error}});
    HttpResponse r = answer(200, {{"saved", *path}});
    // The tag of the text just written lets the page save again without fetching the file.
    r.headers.emplace_back("ETag", SCHEDULE_ETAG(text));
    return r;
}

} // namespace halvo::web
