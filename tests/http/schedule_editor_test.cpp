// The page's editor of the kept schedule: the file with its version, a text checked as
// `cp290 schedule check` checks it with what saving it changes slot by slot and its cost on the
// wire, and the save that replaces the file only over the version it was opened at.
#include "tool/client/wire_time.h"
#include "web_app_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace halvo::web {
namespace {

using nlohmann::json;

// The map stands in for the disk: the page's read and replace and the daemon's schedule source all
// go to it, so a save, the daemon and a test that edits the map directly see one text. A test
// calls keep() first, since save() and check() send the cookie and token it fills in.
class ScheduleEditorTest : public WebAppTest {
  protected:
    const std::string path = "/home/u/week.schedule";
    std::map<std::string, std::string> files;
    // Counts only writes through the page's replace; a test that assigns to the map itself leaves
    // it unchanged, so the count tells a save from an edit made elsewhere.
    int replaced = 0;
    std::string cookie, token;

    // The page with a kept schedule of `text`, applied once.
    void keep(const std::string& text) {
        files[path] = text;
        WebOptions options;
        // A missing file is reported in two ways, the flag and a false return with a reason; the
        // text is set only when the file is found.
        options.schedule_files.read = [this](const std::string& p, std::string& t, bool& missing,
                                             std::string& why) {
            const auto at = files.find(p);
            missing = at == files.end();
            if (missing)
                why = "no such file";
            else
                t = at->second;
            return !missing;
        };
        options.schedule_files.replace = [this](const std::string& p, const std::string& t,
                                                std::string&) {
            files[p] = t;
            ++replaced;
            return true;
        };
        open(options);
        // The aliases are resolved with the config passed here, so a test that needs another
        // config must assign it before calling keep().
        daemon.keep_schedule(
            serve::SCHEDULE_SOURCE(path, config, [this](std::string& t, std::string&) {
                t = files[path];
                return true;
            }));
        // One turn at time 0 reads the text and applies it. Later checks compare against that
        // table, so the test stops here unless it was applied exactly once.
        daemon.turn(0);
        ASSERT_EQ(daemon.schedule_applies(), 1);
        std::tie(cookie, token) = session();
    }
    // An empty etag leaves the if-match header out altogether, which is how a save without a
    // version is tried.
    HttpResponse save(const std::string& text, const std::string& etag) {
        std::vector<std::pair<std::string, std::string>> headers = {{"cookie", cookie}};
        if (!etag.empty()) headers.emplace_back("if-match", etag);
        return post("/schedule", "token=" + token + "&text=" + encoded(text), headers);
    }
    // Expects 200 even for a text with errors, as those come in the answer's body. A request that
    // is itself refused, such as one with a bad date, has to be posted directly.
    json check(const std::string& text, const std::string& date = "") {
        const HttpResponse r = post("/schedule/check",
                                    "token=" + token + "&text=" + encoded(text) +
                                        (date.empty() ? "" : "&date=" + date),
                                    {{"cookie", cookie}});
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    // Percent-encodes each byte that is not a letter or digit, so newlines, colons and # survive
    // the form body: a space (0x20) becomes %20, a newline (0x0A) %0A. The byte is unsigned
    // because a negative char would break both isalnum and the index from c >> 4.
    static std::string encoded(const std::string& text) {
        static constexpr char HEX[] = "0123456789ABCDEF";
        std::string out;
        for (const unsigned char c : text) {
            if (std::isalnum(c))
                out += static_cast<char>(c);
            else
                out += {'%', HEX[c >> 4], HEX[c & 15]};
        }
        return out;
    }
};

TEST_F(ScheduleEditorTest, ASaveReplacesTheFileOnlyOverTheVersionItWasOpenedAt) {
    keep("0 normal Mon-Fri 07:00 porch on\n");
    EXPECT_EQ(get("/schedule").status, 401); // no session
    const HttpResponse opened = get("/schedule", {{"cookie", cookie}});
    EXPECT_EQ(opened.status, 200);
    EXPECT_EQ(opened.type, "text/plain; charset=utf-8");
    EXPECT_EQ(opened.body, "0 normal Mon-Fri 07:00 porch on\n");
    const std::string first = header(opened, "ETag");
    ASSERT_FALSE(first.empty());

    // Refused, nothing written: no token, no version, errors in the text.
    EXPECT_EQ(post("/schedule", "text=x", {{"cookie", cookie}, {"if-match", first}}).status, 403);
    // The text is valid and the token is sent, so only the missing version can be the cause of the
    // 412.
    EXPECT_EQ(save("0 normal daily 08:00 porch on\n", "").status, 412);
    const HttpResponse bad = save("0 normal daily 25:00 porch on\n", first);
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(json::parse(bad.body)["errors"].size(), 1u) << bad.body;
    EXPECT_EQ(json::parse(bad.body)["errors"][0]["line"], 1);
    // The count is still 0 after all three refusals, so none of them reached the file.
    EXPECT_EQ(replaced, 0);

    const std::string mine = "0 normal daily 08:00 porch on\n";
    const HttpResponse saved = save(mine, first);
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(files[path], mine);
    const std::string second = header(saved, "ETag");
    EXPECT_NE(second, first);
    // The save's own answer carries the version a fresh read gives, so an editor can save again
    // without reading the file first.
    EXPECT_EQ(header(get("/schedule", {{"cookie", cookie}}), "ETag"), second);

    // Edited elsewhere since: refused with their version, the file left as they made it.
    files[path] = "# theirs\n";
    const HttpResponse conflict = save("0 normal daily 09:00 porch on\n", second);
    EXPECT_EQ(conflict.status, 412);
    EXPECT_EQ(json::parse(conflict.body)["theirs"], "# theirs\n");
    EXPECT_EQ(files[path], "# theirs\n");
    EXPECT_NE(header(get("/schedule", {{"cookie", cookie}}), "ETag"), second);
    // Still 1 from the one accepted save: the conflicting save wrote nothing, and the edit made
    // elsewhere went past the counter.
    EXPECT_EQ(replaced, 1);
}

TEST_F(ScheduleEditorTest, ACheckGivesTheCommandsErrorsTheChangesSlotBySlotAndTheirTime) {
    keep("0 normal Mon-Fri 07:00 porch on\n");
    struct Case {
        std::string text;
        json errors;
    };
    const auto error = [](int line, int column, const std::string& message) {
        return json{{"line", line}, {"column", column}, {"message", message}};
    };
    const Case cases[] = {
        {"0 normal Mon-Fri 07:00 porch on\n  x normal daily 07:00 porch on\n"
         "5 normal daily 22:00 garage off\n",
         json::array({error(2, 3, "unknown mode \"x\" (normal, security, today, tomorrow, raw)"),
                      error(3, 22, "alias \"garage\" is not defined in the config")})},
        {"1 normal daily sunset+0:30 porch on\n",
         json::array({error(1, 16,
                            "sunset needs the place: set `location = LAT, LON` in the config "
                            "file")})},
    };
    for (const Case& c : cases) {
        const json answer = check(c.text);
        EXPECT_EQ(answer["errors"], c.errors) << c.text;
        EXPECT_EQ(answer["changes"], json::array()) << c.text; // no plan for a broken text
    }
    // The interface holds slot 0 at 07:00: a later time changes it, slot 5 is new.
    json answer = check("0 normal Mon-Fri 07:30 porch on\n5 normal daily 22:00 fan off\n");
    EXPECT_EQ(answer["errors"], json::array());
    // Changes name the resolved addresses, not the aliases written in the text: porch is shown as
    // A3 and fan as B2.
    EXPECT_EQ(answer["changes"], json::parse(R"([
        {"slot":0,"action":"change","from":"normal Mon-Fri 07:00 A3 on","to":"normal Mon-Fri 07:30 A3 on"},
        {"slot":5,"action":"add","from":null,"to":"normal daily 22:00 B2 off"}])"));
    // Each changed slot costs one download: a change and an addition make two here, and the
    // clearing below costs one.
    EXPECT_DOUBLE_EQ(answer["wire_seconds"].get<double>(), 2 * tool::DOWNLOAD_SECONDS);
    const std::string svg = answer["week_svg"];
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("data-slot=\"5\""), std::string::npos);
    // Nothing left: slot 0 is cleared; the same table: nothing to send.
    answer = check("# nothing\n");
    EXPECT_EQ(
        answer["changes"],
        json::parse(
            R"([{"slot":0,"action":"clear","from":"normal Mon-Fri 07:00 A3 on","to":null}])"));
    EXPECT_DOUBLE_EQ(answer["wire_seconds"].get<double>(), tool::DOWNLOAD_SECONDS);
    // The checks before this one applied nothing, so the kept text still matches the table and
    // gives no changes.
    answer = check("0 normal Mon-Fri 07:00 porch on\n");
    EXPECT_EQ(answer["changes"], json::array());
    EXPECT_EQ(answer["wire_seconds"], 0);
    // A date that is none is refused by name.
    const HttpResponse r =
        post("/schedule/check", "token=" + token + "&text=&date=2026-13-01", {{"cookie", cookie}});
    EXPECT_EQ(r.status, 422);
    EXPECT_NE(r.body.find("2026-13-01"), std::string::npos);
}

TEST_F(ScheduleEditorTest, SunTimesAreResolvedForTheChosenDate) {
    // A sunset time needs the location, and it must be set before keep() hands the config to the
    // schedule source.
    config = tool::PARSE_CONFIG("porch = A3 lamp\nlocation = 52.37, 4.89\n", "cp.conf");
    keep("0 normal Mon-Fri 07:00 porch on\n");
    // Amsterdam's sunset: 22:0x on midsummer's day, 16:3x at midwinter (local time is UTC here).
    const auto minutes = [&](const std::string& date) {
        const json answer = check("3 normal daily sunset+0:30 porch on\n", date);
        EXPECT_EQ(answer["errors"], json::array());
        const std::string svg = answer["week_svg"];
        // The inner search finds slot 3 first, so the minutes read are those that follow it and
        // not slot 0's. If the slot is absent, the outer search starts at npos and gives npos too.
        const std::size_t at = svg.find("data-minutes=\"", svg.find("data-slot=\"3\""));
        EXPECT_NE(at, std::string::npos);
        // 14 is the length of data-minutes=" and stoi stops at the closing quote. The value counts
        // from midnight: 20:35 reads as 1235, within the summer bounds of 1230 and 1260.
        return std::stoi(svg.substr(at + 14));
    };
    const int summer = minutes("2026-06-21"), winter = minutes("2026-12-21");
    EXPECT_GE(summer, 20 * 60 + 30); // UTC: sunset about 20:0x, and 30 minutes after
    EXPECT_LE(summer, 21 * 60);
    EXPECT_GE(winter, 15 * 60 + 45);
    EXPECT_LE(winter, 16 * 60 + 15);
}

TEST_F(WebAppTest, WithoutAKeptScheduleTheEditorSaysHowToKeepOneAndStartsFromTheTable) {
    open();
    const auto [cookie, token] = session();
    EXPECT_EQ(get("/schedule", {{"cookie", cookie}}).status, 404);
    // A valid token and an if-match header are sent, so the 409 comes from there being no kept
    // schedule and not from a missing token or version.
    const HttpResponse refused =
        post("/schedule", "token=" + token + "&text=", {{"cookie", cookie}, {"if-match", "\"x\""}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(json::parse(refused.body)["config_line"], "schedule = week.schedule");
    const HttpResponse start = get("/schedule/start", {{"cookie", cookie}});
    EXPECT_EQ(start.status, 200);
    const json body = json::parse(start.body);
    EXPECT_EQ(body["config_line"], "schedule = week.schedule");
    EXPECT_EQ(body["config_file"], "cp.conf");
    EXPECT_EQ(get("/schedule/start").status, 401);
}

} // namespace
} // namespace halvo::web
