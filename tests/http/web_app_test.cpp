// The page's request handling without a server: who is let in (Host, Origin, the loopback page's
// token, the login form and its delay by address, the session and its token), what each button and
// the event form put into the daemon's queue, and the forms and addresses read from outside. The
// daemon runs on the in-process simulated CP-290 with a command runner that keeps what it was
// given.
#include "tool/http/form.h"
#include "web_app_fixture.h"

#include <gtest/gtest.h>

#include <random>

namespace halvo::web {
namespace {

TEST_F(WebAppTest, OnlyItsOwnAddressAndItsOwnPagesAreAnswered) {
    open();
    EXPECT_EQ(get("/").status, 401); // on loopback too: no way in without the address's token
    HttpRequest rebound{"GET", "/", "", {{"host", "house.example:8290"}}, ""};
    EXPECT_EQ(app->handle(rebound).status, 421);
    HttpRequest no_host{"GET", "/", "", {}, ""};
    EXPECT_EQ(app->handle(no_host).status, 421);
    HttpRequest other{
        "GET", "/", "", {{"host", "localhost:8290"}, {"origin", "http://evil.example"}}, ""};
    EXPECT_EQ(app->handle(other).status, 403);
    other.headers[1].second = "http://localhost:8290";
    EXPECT_EQ(app->handle(other).status, 401); // past the Origin check: no session yet
    EXPECT_EQ(get("/state").status, 401);      // no session
    EXPECT_EQ(get("/app.js").status, 200);     // the page's own files need none
    EXPECT_EQ(get("/app.js").type, "text/javascript; charset=utf-8");
    HttpRequest put{"PUT", "/unit", "", {{"host", "127.0.0.1:8290"}}, ""};
    EXPECT_EQ(app->handle(put).status, 405);
}

TEST_F(WebAppTest, TheSessionCookieIsHttpOnlyStrictAndUnderTlsSecureAndHostOnly) {
    open();
    const std::string plain = header(get(std::string("/?token=") + PAGE_TOKEN), "Set-Cookie");
    EXPECT_TRUE(plain.starts_with("halvo_session=")) << plain;
    EXPECT_EQ(plain.substr(plain.find(';')), "; Path=/; HttpOnly; SameSite=Strict");
    WebOptions tls;
    tls.tls = true;
    tls.password = "pw";
    open(tls);
    EXPECT_EQ(header(get("/"), "Set-Cookie").find("halvo_session"), std::string::npos)
        << "with a password, no session without a login";
    const HttpResponse in = login("pw", "127.0.0.1", {{"origin", "https://127.0.0.1:8290"}});
    EXPECT_EQ(in.status, 303);
    const std::string secure = header(in, "Set-Cookie");
    ASSERT_TRUE(secure.starts_with("__Host-halvo_session=")) << secure;
    EXPECT_EQ(secure.substr(secure.find(';')), "; Path=/; HttpOnly; SameSite=Strict; Secure");
    // Only the __Host- cookie names the session: one set by another host under the plain name
    // (a subdomain may set that one) is no session.
    const std::string cookie = secure.substr(0, secure.find(';'));
    const std::string value = cookie.substr(cookie.find('=') + 1);
    EXPECT_EQ(get("/state", {{"cookie", cookie}}).status, 200);
    EXPECT_EQ(get("/state", {{"cookie", "halvo_session=" + value}}).status, 401);
    // The cookie and the page's token differ, from the generator.
    const std::string page = get("/", {{"cookie", cookie}}).body;
    const auto at = page.find("name=\"token\" content=\"") + 22;
    EXPECT_NE(value, page.substr(at, 64));
}

// Walks the cases with one session. A valid button press is answered 202 and queues one command,
// and a bad value is answered 422 and queues none.
TEST_F(WebAppTest, ButtonsQueueTheCommandsCp290WouldRunAndNothingWithoutTheToken) {
    open();
    const auto [cookie, token] = session();
    const std::vector<std::pair<std::string, std::string>> with = {{"cookie", cookie}};
    // The options from open(), which stand in front of each queued command.
    const std::vector<std::string> line = {"--device", "/dev/ttyUSB0"};
    struct Case {
        std::string body;
        int status;
        std::vector<std::string> argv; // after the line's options; empty: nothing queued
    };
    // A level of 9 is passed on as text and 16 is refused, as 15 is the highest. Q1 is neither an
    // alias nor a unit, since house codes end at P. The action must be one of the known words as a
    // whole, so text after "on" is refused and not cut off.
    const Case cases[] = {
        {"unit=porch&action=on", 202, {"on", "porch"}},
        {"unit=A5&action=off", 202, {"off", "A5"}},
        {"unit=porch&action=dim&level=9", 202, {"dim", "porch", "9"}},
        {"unit=upstairs&action=on", 202, {"on", "upstairs"}},
        {"unit=porch&action=dim&level=16", 422, {}},
        {"unit=Q1&action=on", 422, {}},
        {"unit=porch&action=toggle", 422, {}},
        {"unit=porch&action=on; rm -rf", 422, {}},
    };
    for (const Case& c : cases) {
        const HttpResponse r = post("/unit", "token=" + token + "&" + c.body, with);
        EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
        std::vector<std::vector<std::string>> expected;
        if (!c.argv.empty()) {
            expected.push_back(line);
            expected.back().insert(expected.back().end(), c.argv.begin(), c.argv.end());
        }
        // Emptying the queue after each case keeps a command from being counted in the next one,
        // and proves that the refused cases queued nothing.
        EXPECT_EQ(run_queue(), expected) << c.body;
    }
    // Refused before anything is read: no token, another session's, no form, no session.
    EXPECT_EQ(post("/unit", "unit=porch&action=on", with).status, 403);
    EXPECT_EQ(post("/unit", "token=" + std::string(64, '0') + "&unit=porch&action=on", with).status,
              403);
    // The token given first is the right one. The body is refused because a field appears twice,
    // which PARSE_FORM does not accept.
    EXPECT_EQ(post("/unit", "token=" + token + "&unit=porch&action=on&token=x", with).status, 400);
    // Cookie, token and fields would all pass, so the content type is the only reason for the 415.
    HttpRequest json_body{"POST",
                          "/unit",
                          "",
                          {{"host", "127.0.0.1:8290"}, {"cookie", cookie}},
                          "token=" + token + "&unit=porch&action=on"};
    json_body.headers.emplace_back("content-type", "application/json");
    EXPECT_EQ(app->handle(json_body).status, 415);
    // The token is right but no cookie comes with it: a token is worth nothing without its
    // session.
    EXPECT_EQ(post("/unit", "token=" + token + "&unit=porch&action=on").status, 401);
    // This button takes no field besides the token, and its command is the bare word setclock.
    EXPECT_EQ(post("/clock", "token=" + token, with).status, 202);
    EXPECT_EQ(run_queue(),
              (std::vector<std::vector<std::string>>{{"--device", "/dev/ttyUSB0", "setclock"}}));
}

TEST_F(WebAppTest, WhileTheLineIsLentTheControlsAreRefusedAndSaySo) {
    open();
    const auto [cookie, token] = session();
    std::string error;
    // ASSERT, because the checks below mean nothing if the line was not lent.
    ASSERT_TRUE(daemon.lend(error)) << error;
    const HttpResponse r =
        post("/unit", "token=" + token + "&unit=porch&action=on", {{"cookie", cookie}});
    EXPECT_EQ(r.status, 409);
    EXPECT_NE(r.body.find("lent to halvo"), std::string::npos) << r.body;
    EXPECT_EQ(daemon.queued(), 0u);
    const std::string state = app->state_json();
    EXPECT_NE(state.find("\"line\":\"lent\""), std::string::npos) << state;
    EXPECT_NE(state.find("\"usable\":false"), std::string::npos) << state;
    // Looks through the whole state, so a single control still marked usable fails the test. The
    // check before it would be content with one control marked false.
    EXPECT_EQ(state.find("\"usable\":true"), std::string::npos) << state;
}

TEST_F(WebAppTest, TheLogIsKeptToItsLastLines) {
    WebOptions options;
    // Four lines are written below with room for three, so "one" is dropped and the others keep
    // their order.
    options.log_lines = 3;
    open(options);
    for (const char* line :
         {"one", "mqtt: connected to mqtt://127.0.0.1:1883", "two", "<b>three</b>"})
        app->log_line(line);
    const std::string state = app->state_json();
    EXPECT_NE(state.find("\"log\":[\"mqtt: connected to mqtt://127.0.0.1:1883\",\"two\","
                         "\"<b>three</b>\"]"),
              std::string::npos)
        << state;
    // A log line is no word on the broker: only the bridge tells its state.
    EXPECT_NE(state.find("\"broker\":null"), std::string::npos) << state;
    // Each line is pushed as it comes, one JSON string an event.
    const std::string pushed = app->take_pushes();
    EXPECT_NE(pushed.find("event: log\ndata: \"<b>three</b>\"\n\n"), std::string::npos) << pushed;
}

// Today's strips are the daemon's: a daemon started again on the history it saved shows each
// unit's strip as before, with where each change came from.
TEST_F(WebAppTest, ADaemonStartedAgainShowsTheSameStrips) {
    std::string saved;
    daemon.on_history_save([&saved](const std::string& text, std::string&) {
        saved = text;
        return true;
    });
    open();
    std::string error;
    for (const char* key : {"press A3 on", "press A3 off", "press B2 on"}) {
        aux.device().press(*sim::parse_press(key, error));
        clock.ms += 60'000;
        daemon.turn(1000);
        while (daemon.on_line()) daemon.turn(0);
    }
    const auto strips = [](const std::string& state) {
        const nlohmann::json parsed = nlohmann::json::parse(state);
        nlohmann::json all;
        for (const auto& unit : parsed["units"])
            if (unit.contains("history")) all[unit["name"].get<std::string>()] = unit["history"];
        return all;
    };
    const nlohmann::json before = strips(app->state_json());
    ASSERT_EQ(before["porch"].size(), 2u) << before;
    EXPECT_EQ(before["porch"][1]["state"], "off");
    EXPECT_EQ(before["porch"][1]["source"], "interface-panel");
    ASSERT_EQ(before["fan"].size(), 1u) << before;
    daemon.stop();

    sim::SimulatedAux other{sim::Cp290Options{.paced = false}};
    serve::Daemon again(
        other, clock,
        [](const std::vector<std::string>&, const serve::LineFor&) { return serve::Outcome{}; },
        [](const std::string&) {});
    ASSERT_TRUE(again.history().deserialize(saved, error)) << error;
    PageModel model(again, config, {}, 10, [] { return 0.0; });
    EXPECT_EQ(strips(model.state_json()), before);
}

TEST_F(WebAppTest, TheBrokersStateIsTheBridgesAndPushedWhenItChanges) {
    std::optional<serve::BrokerState> broker;
    WebOptions options;
    // The callback holds a reference to the local variable, so assigning to broker in the loop is
    // all it takes to change what the app is told.
    options.broker = [&broker] { return broker; };
    open(options);
    (void)app->take_pushes();
    // The cases show the forms the state can take: null with no broker, "connected to" with the
    // address, and "away" with the address and a reason. An empty reason is shown as "not
    // connected yet".
    const struct {
        std::optional<serve::BrokerState> state;
        const char* shown;
    } cases[] = {
        {std::nullopt, "null"},
        {serve::BrokerState{"mqtt://127.0.0.1:1883", false, ""},
         "\"away: mqtt://127.0.0.1:1883: not connected yet\""},
        {serve::BrokerState{"mqtt://127.0.0.1:1883", true, ""},
         "\"connected to mqtt://127.0.0.1:1883\""},
        {serve::BrokerState{"mqtts://[::1]:8883", false, "the connection was lost"},
         "\"away: mqtts://[::1]:8883: the connection was lost\""},
    };
    // The order of the cases matters: each is compared with the one before it, and two equal
    // neighbours would give no push.
    for (const auto& c : cases) {
        broker = c.state;
        const std::string expected = std::string("\"broker\":") + c.shown;
        const std::string state = app->state_json();
        EXPECT_NE(state.find(expected), std::string::npos) << state;
        // Each case changes it from the one before (the first is as the page opened): the
        // open pages hear it, once.
        const std::string pushed = app->take_pushes();
        if (c.state) {
            EXPECT_NE(pushed.find("event: interface\ndata: {"), std::string::npos) << pushed;
        }
        // Having a state stands for having changed, because only the first case is empty and it
        // equals what the page opened with.
        EXPECT_EQ(pushed.find(expected) != std::string::npos, c.state.has_value()) << pushed;
        // Taking the pushes empties them, so a second take shows that the change was not queued
        // twice.
        EXPECT_EQ(app->take_pushes(), "");
    }
}

TEST_F(WebAppTest, TheKeptScheduleIsToldBesideTheWeekAndPushedWhenApplied) {
    open();
    EXPECT_NE(
        app->state_json().find("\"schedule\":{\"file\":null,\"applied\":null,\"next_resolve\":null,"
                               "\"refused\":null}"),
        std::string::npos);
    // A name with a quote, markup and a byte that is no UTF-8 (replaced).
    const std::string file = "/home/u/\"week\" <b>\xff.schedule";
    daemon.keep_schedule(serve::SCHEDULE_SOURCE(file, config, [](std::string& text, std::string&) {
        text = "0 normal Mon-Fri 07:00 porch on\n";
        return true;
    }));
    (void)app->take_pushes();
    daemon.turn(0);
    ASSERT_EQ(daemon.schedule_applies(), 1);
    // 2025-12-29 09:20:00 UTC; the host at UTC.
    const std::string facts =
        "{\"file\":\"/home/u/\\\"week\\\" <b>\xEF\xBF\xBD.schedule\",\"applied\":"
        "\"2025-12-29T09:20:00+00:00\",\"next_resolve\":"
        "\"2025-12-30T00:00:00+00:00\",\"refused\":null}";
    EXPECT_NE(app->state_json().find("\"schedule\":" + facts), std::string::npos)
        << app->state_json();
    const std::string pushed = app->take_pushes();
    EXPECT_NE(pushed.find("event: schedule\ndata: " + facts + "\n\n"), std::string::npos) << pushed;
    EXPECT_EQ(app->take_pushes().find("event: schedule"), std::string::npos);
    // The page shows them as text, beside the week's picture.
    const auto [cookie, token] = session();
    const std::string page = get("/", {{"cookie", cookie}}).body;
    EXPECT_LT(page.find("id=\"schedule-file\""), page.find("id=\"week\""));
}

TEST_F(WebAppTest, EachWrongPasswordDoublesTheWaitBeforeTheNextIsHeard) {
    WebOptions options;
    options.password = "kitchen lamp 42";
    open(options);
    EXPECT_NE(get("/").body.find("name=\"password\""), std::string::npos); // the login form
    EXPECT_EQ(login("kitchen").status, 403);
    EXPECT_EQ(login("kitchen+lamp+42").status, 429); // within 1 s: not heard
    clock.ms += 1'000;
    EXPECT_EQ(login("kitchen+lamp+4").status, 403);
    clock.ms += 1'999;
    EXPECT_EQ(login("kitchen+lamp+42").status, 429); // 2 s now
    clock.ms += 1;
    const HttpResponse in = login("kitchen+lamp+42");
    EXPECT_EQ(in.status, 303);
    EXPECT_EQ(header(in, "Location"), "/");
    const std::string cookie = cookie_of(in, "halvo_session");
    EXPECT_EQ(get("/state", {{"cookie", cookie}}).status, 200);
    EXPECT_EQ(login("").status, 403); // the wait starts over at 1 s
    clock.ms += 1'000;
    EXPECT_EQ(login("kitchen+lamp+42").status, 303);
}

TEST_F(WebAppTest, TheWaitIsTheWrongAddresssAndAllAddressesTogetherHaveACeiling) {
    WebOptions options;
    options.password = "pw";
    open(options);
    // One wrong password from another address: the owner's right one is heard at once.
    EXPECT_EQ(login("wrong", "127.0.0.2").status, 403);
    EXPECT_EQ(login("wrong", "127.0.0.2").status, 429);
    EXPECT_EQ(login("pw", "127.0.0.1").status, 303);
    // Thirty wrong tries within the minute from thirty addresses: the next address waits too,
    // until the first of them is a minute old.
    clock.ms += 60'000;
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(login("wrong", "127.0.1." + std::to_string(i + 1)).status, 403) << i;
    const HttpResponse held = login("pw", "127.0.0.1");
    EXPECT_EQ(held.status, 429);
    EXPECT_EQ(header(held, "Retry-After"), "60");
    clock.ms += 59'999;
    EXPECT_EQ(login("pw", "127.0.0.1").status, 429);
    clock.ms += 1;
    EXPECT_EQ(login("pw", "127.0.0.1").status, 303);
}

TEST_F(WebAppTest, OnlyTheLoginPagesOwnFormLogsIn) {
    WebOptions options;
    options.password = "pw";
    open(options);
    const HttpResponse form = get("/");
    const std::string cookie = cookie_of(form, "halvo_login");
    const auto at = form.body.find("name=\"csrf\" value=\"") + 19;
    const std::string csrf = form.body.substr(at, 64);
    const HttpResponse other = get("/"); // another browser's form
    const std::string other_cookie = cookie_of(other, "halvo_login");
    struct Case {
        std::string body, cookie;
    };
    const Case refused[] = {
        {"password=pw", cookie},                                   // no form token
        {"csrf=" + csrf + "&password=pw", ""},                     // no login cookie
        {"csrf=" + csrf + "&password=pw", other_cookie},           // another form's cookie
        {"csrf=" + std::string(64, '0') + "&password=pw", cookie}, // a made-up token
    };
    for (const Case& c : refused) {
        const HttpResponse r = post("/login", c.body, {{"cookie", c.cookie}});
        EXPECT_EQ(r.status, 403) << c.body << " " << c.cookie;
        EXPECT_EQ(cookie_of(r, "halvo_session"), "") << c.body;
    }
    // A form is good for one try: the one above with the made-up token used it up.
    EXPECT_EQ(post("/login", "csrf=" + csrf + "&password=pw", {{"cookie", cookie}}).status, 403);
    EXPECT_EQ(login("pw").status, 303); // and none of those was a wrong password
    // Another address fetching login page after login page pushes out its own forms only.
    const HttpResponse mine = get("/");
    const auto mine_at = mine.body.find("name=\"csrf\" value=\"") + 19;
    for (int i = 0; i < 70; ++i, ++clock.ms) get("/", {}, "127.0.0.2");
    EXPECT_EQ(post("/login", "csrf=" + mine.body.substr(mine_at, 64) + "&password=pw",
                   {{"cookie", cookie_of(mine, "halvo_login")}})
                  .status,
              303);
}

TEST_F(WebAppTest, TheAddressTokenOpensASessionAndLeavesTheAddressBar) {
    open();
    const HttpResponse in = get(std::string("/?token=") + PAGE_TOKEN);
    EXPECT_EQ(in.status, 200);
    // On to the bare address at once, from a page of this site (a redirect would go on in the
    // navigation that brought the token, without the Strict cookie when another site began it).
    EXPECT_NE(in.body.find("<meta http-equiv=\"refresh\" content=\"0;url=/\">"), std::string::npos)
        << in.body;
    EXPECT_EQ(in.body.find(PAGE_TOKEN), std::string::npos);
    const std::string cookie = cookie_of(in, "halvo_session");
    EXPECT_EQ(get("/state", {{"cookie", cookie}}).status, 200);
    // A wrong token opens nothing and waits as a wrong password does; other addresses do not.
    const std::string wrong = std::string("/?token=") + std::string(64, 'f');
    const HttpResponse refused = get(wrong, {}, "127.0.0.2");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(cookie_of(refused, "halvo_session"), "");
    EXPECT_EQ(get(std::string("/?token=") + PAGE_TOKEN, {}, "127.0.0.2").status, 429);
    EXPECT_EQ(get(std::string("/?token=") + PAGE_TOKEN, {}, "127.0.0.3").status, 200);
    // A page beyond loopback has no token: only the password lets in.
    WebOptions beyond;
    beyond.password = "pw";
    open(beyond);
    EXPECT_EQ(get(std::string("/?token=") + PAGE_TOKEN).status, 403);
}

TEST_F(WebAppTest, AStreamEndsWithItsSession) {
    open();
    const auto [cookie, token] = session();
    const auto [other_cookie, other_token] = session();
    const HttpResponse stream = get("/events", {{"cookie", cookie}});
    const HttpResponse other = get("/events", {{"cookie", other_cookie}});
    ASSERT_TRUE(stream.stream && other.stream);
    EXPECT_FALSE(stream.stream_key.empty());
    EXPECT_NE(stream.stream_key, other.stream_key);
    EXPECT_EQ(app->take_ended_streams(), std::vector<std::string>{});
    EXPECT_EQ(post("/logout", "token=" + token, {{"cookie", cookie}}).status, 303);
    EXPECT_EQ(app->take_ended_streams(), std::vector<std::string>{stream.stream_key});
    // Unused a week and a moment: the other session ends, and its stream with it.
    clock.ms += 7 * 24 * 3'600'000 + 1;
    EXPECT_EQ(app->take_ended_streams(), std::vector<std::string>{other.stream_key});
    EXPECT_EQ(get("/events", {{"cookie", other_cookie}}).status, 401);
}

TEST_F(WebAppTest, TheEventFormIsCheckedFieldByFieldAndSendsOnlyWhenWhole) {
    open();
    const auto [cookie, token] = session();
    const HttpResponse bad = post("/event",
                                  "token=" + token +
                                      "&slot=5&mode=normal&days=Mon-Fri&time=25:00&units=porch"
                                      "&function=on",
                                  {{"cookie", cookie}});
    EXPECT_EQ(bad.status, 422);
    // Slot 5 is valid, so it must not appear among the errors: only the fields that are wrong are
    // named.
    EXPECT_EQ(bad.body.find("\"slot\""), std::string::npos) << bad.body;
    EXPECT_NE(bad.body.find("\"time\":\"time '25:00'"), std::string::npos) << bad.body;
    EXPECT_EQ(run_queue(), (std::vector<std::vector<std::string>>{}));
    // A field of bytes that are no UTF-8 is quoted in its error, replaced, never thrown over.
    const HttpResponse bytes =
        post("/event", "token=" + token + "&slot=5&mode=%FF%27&time=1", {{"cookie", cookie}});
    EXPECT_EQ(bytes.status, 422);
    // The value is the byte 0xFF and an apostrophe, from %FF%27. The byte is shown as U+FFFD, and
    // the apostrophe matched after it is the value's own.
    EXPECT_NE(bytes.body.find("\"mode\":\"mode '\xEF\xBF\xBD'"), std::string::npos) << bytes.body;
    EXPECT_EQ(post("/event",
                   "token=" + token +
                       "&slot=5&mode=normal&days=Mon-Fri&time=07:05&units=porch&function=on",
                   {{"cookie", cookie}})
                  .status,
              202);
    EXPECT_EQ(run_queue(), (std::vector<std::vector<std::string>>{
                               {"--device", "/dev/ttyUSB0", "event", "set", "5", "normal",
                                "Mon-Fri", "07:05", "porch", "on"}}));
    EXPECT_EQ(post("/event/clear", "token=" + token + "&slot=128", {{"cookie", cookie}}).status,
              422);
    EXPECT_EQ(post("/event/clear", "token=" + token + "&slot=5", {{"cookie", cookie}}).status, 202);
    EXPECT_EQ(run_queue(), (std::vector<std::vector<std::string>>{
                               {"--device", "/dev/ttyUSB0", "event", "clear", "5"}}));
}

TEST(EventForm, EachFieldHasTheErrorEventSetGivesIt) {
    const tool::Config config = house();
    struct Case {
        std::map<std::string, std::string> fields;
        std::vector<std::string> argv;  // when whole
        std::vector<std::string> wrong; // the fields named, in order
    };
    const std::map<std::string, std::string> good = {{"slot", "5"},       {"mode", "normal"},
                                                     {"days", "Mon-Fri"}, {"time", "07:05"},
                                                     {"units", "porch"},  {"function", "on"}};
    // Works on a copy of the good form. A field that is already there is overwritten and a new one
    // such as level is added, so each case states only what differs.
    const auto with = [&good](std::map<std::string, std::string> changes) {
        auto fields = good;
        for (auto& [k, v] : changes) fields[k] = v;
        return fields;
    };
    // A dim needs a level. A1,B2 is refused because it spans two house codes, while upstairs is
    // four units of one. The names in wrong are in alphabetical order, the order in which the
    // errors are walked, not that of the form.
    const Case cases[] = {
        {good, {"event", "set", "5", "normal", "Mon-Fri", "07:05", "porch", "on"}, {}},
        // today and tomorrow take no days: whatever is in the field is not read
        {with({{"mode", "today"}, {"days", "nonsense"}}),
         {"event", "set", "5", "today", "07:05", "porch", "on"},
         {}},
        {with({{"function", "dim"}, {"level", "15"}}),
         {"event", "set", "5", "normal", "Mon-Fri", "07:05", "porch", "dim", "15"},
         {}},
        {with({{"function", "dim"}}), {}, {"level"}},
        {with({{"time", "25:00"}}), {}, {"time"}},
        {with({{"slot", "128"}, {"days", "Mon-Sun-Fri"}, {"units", "A1,B2"}}),
         {},
         {"days", "slot", "units"}},
        {with({{"units", "upstairs"}}),
         {"event", "set", "5", "normal", "Mon-Fri", "07:05", "upstairs", "on"},
         {}},
        {with({{"mode", "weekly"}, {"function", "toggle"}}), {}, {"function", "mode"}},
        {{}, {}, {"days", "slot", "time", "units"}}, // mode and function read as missing too
    };
    for (const Case& c : cases) {
        const EventForm form = CHECK_EVENT_FORM(c.fields, config);
        // Compared for the bad forms too, where it must be empty: one wrong field is enough to
        // leave no command at all.
        EXPECT_EQ(form.argv, c.argv);
        std::vector<std::string> named;
        for (const auto& [field, why] : form.errors) {
            named.push_back(field);
            EXPECT_FALSE(why.empty());
        }
        if (c.fields.empty()) {
            EXPECT_TRUE(form.errors.count("mode") && form.errors.count("function"));
            continue;
        }
        EXPECT_EQ(named, c.wrong);
    }
}

TEST(Form, BodiesAndCookiesAreReadStrictly) {
    // Both the plus sign and %20 become a space, "c=" and a bare "d" both give an empty value, the
    // empty piece between two ampersands is skipped, and %C3%A9 is decoded to the two bytes of é.
    const auto form = PARSE_FORM("a=1&b=x+y%20z&c=&d&&e=%C3%A9");
    ASSERT_TRUE(form);
    EXPECT_EQ(*form, (std::map<std::string, std::string>{
                         {"a", "1"}, {"b", "x y z"}, {"c", ""}, {"d", ""}, {"e", "é"}}));
    // An escape cut short, one with a single digit, one that is not hex, a name given twice, and
    // an empty name. Each refuses the whole body, not just the one field.
    for (const char* bad : {"a=%", "a=%4", "a=%zz", "a=1&a=2", "=1"})
        EXPECT_FALSE(PARSE_FORM(bad)) << bad;
    EXPECT_EQ(COOKIE_VALUE("x=1; halvo_session=ab; y=2", "halvo_session"), "ab");
    // The name must match from its first letter, so a cookie whose name merely ends in
    // halvo_session is not taken for it.
    EXPECT_EQ(COOKIE_VALUE("xhalvo_session=ab", "halvo_session"), "");
    EXPECT_EQ(COOKIE_VALUE("", "halvo_session"), "");
}

TEST(Listen, LoopbackNeedsNothingAndEveryAddressAtOnceIsRefused) {
    struct Case {
        const char* text;
        const char* address; // null: refused
        int port;
        bool loopback;
    };
    const Case cases[] = {
        {"8290", "127.0.0.1", 8290, true},
        {"127.0.0.1:8290", "127.0.0.1", 8290, true},
        {"127.1.2.3:80", "127.1.2.3", 80, true},
        {"[::1]:8290", "::1", 8290, true},
        {"192.168.1.5:8290", "192.168.1.5", 8290, false},
        {"[fe80::1]:443", "fe80::1", 443, false},
        {"0.0.0.0:8290", nullptr, 0, false},
        {"[::]:8290", nullptr, 0, false},
        {"house.local:8290", nullptr, 0, false},
        {"1.2.3:80", nullptr, 0, false},
        {"1.2.3.256:80", nullptr, 0, false},
        {"127.0.0.1:0", nullptr, 0, false},
        {"127.0.0.1:65536", nullptr, 0, false},
        {"::1:80", nullptr, 0, false},
        {"[zz::1]:80", nullptr, 0, false},
        {"[::1]", nullptr, 0, false},
        {"", nullptr, 0, false},
        // Judged by the address's bytes: every address however written, and no literal that
        // only looks like one (each once taken, to fail only when the page was bound).
        {"[::0]:8290", nullptr, 0, false},
        {"[0:0::0:0]:8290", nullptr, 0, false},
        {"[0:0:0:0:0:0:0:0]:8290", nullptr, 0, false},
        {"[:]:80", nullptr, 0, false},
        {"[1:2]:80", nullptr, 0, false},
        {"[1::2::3]:80", nullptr, 0, false},
        {"[1:2:3:4:5:6:7:8:9]:80", nullptr, 0, false},
        {"[12345::1]:80", nullptr, 0, false},
        {"000.0.0.0:80", nullptr, 0, false},
        {"127.0.0.01:80", nullptr, 0, false},
        {"[0:0:0:0:0:0:0:1]:80", "0:0:0:0:0:0:0:1", 80, true},
        {"[::ffff:192.168.1.5]:80", "::ffff:192.168.1.5", 80, false},
        {"[1:2:3:4:5:6:7::]:80", "1:2:3:4:5:6:7::", 80, false},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto listen = PARSE_LISTEN(c.text, error);
        if (c.address == nullptr) {
            EXPECT_FALSE(listen) << c.text;
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        ASSERT_TRUE(listen) << c.text << ": " << error;
        EXPECT_EQ(listen->address, c.address);
        EXPECT_EQ(listen->port, c.port);
        EXPECT_EQ(listen->loopback, c.loopback) << c.text;
    }
    std::string error;
    EXPECT_EQ(PARSE_LISTEN("8290", error)->hosts(),
              (std::vector<std::string>{"127.0.0.1:8290", "localhost:8290"}));
    EXPECT_EQ(PARSE_LISTEN("[::1]:80", error)->hosts(),
              (std::vector<std::string>{"[::1]:80", "localhost:80"}));
    EXPECT_EQ(PARSE_LISTEN("192.168.1.5:8290", error)->hosts(),
              (std::vector<std::string>{"192.168.1.5:8290"}));
}

// Quick presses on the page never hold a client's command up: a newer command for a unit
// replaces the one still waiting (the last wins), and no more than WAITING_CAP of the page's
// wait at once; the next is answered 429.
TEST_F(WebAppTest, ThePagesCommandsReplaceEachOtherPerUnitAndAreCapped) {
    needs_line = true;
    open();
    const auto [cookie, token] = session();
    const std::vector<std::pair<std::string, std::string>> with = {{"cookie", cookie}};
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(
            post("/unit", "token=" + token + "&unit=porch&action=" + (i % 2 ? "off" : "on"), with)
                .status,
            202);
    EXPECT_EQ(daemon.queued(), 1u);
    // Other units each wait, up to the cap.
    std::vector<int> statuses;
    for (int unit = 1; unit <= 16; ++unit)
        statuses.push_back(
            post("/unit", "token=" + token + "&unit=D" + std::to_string(unit) + "&action=on", with)
                .status);
    std::vector<int> expected(15, 202);
    expected.push_back(429);
    EXPECT_EQ(statuses, expected);
    // A client's command is not the page's: it is never refused, and runs after those waiting.
    bool client_done = false;
    EXPECT_NE(
        daemon.submit({"off", "A1"}, clock.ms, [&](const serve::Outcome&) { client_done = true; }),
        0u);
    const auto order = run_queue();
    ASSERT_TRUE(client_done);
    ASSERT_EQ(order.size(), 17u);
    EXPECT_EQ(order.front(),
              (std::vector<std::string>{"--device", "/dev/ttyUSB0", "off", "porch"}));
    EXPECT_EQ(order.back(), (std::vector<std::string>{"off", "A1"}));
    // Once they ran, the page is heard again.
    EXPECT_EQ(post("/unit", "token=" + token + "&unit=D16&action=on", with).status, 202);
}

} // namespace
} // namespace halvo::web

namespace halvo::web {
namespace {

// The daemon's status on the page: a states file that cannot be written and a refused schedule
// file beside the schedule in force, each in /state and pushed as it comes; a save that
// succeeds again ends the first.
TEST_F(WebAppTest, StatesNotSavedAndARefusedScheduleAreShownAndPushed) {
    bool disk_full = true;
    daemon.on_save([&disk_full](const std::string&, std::string& error) {
        if (!disk_full) return true;
        error = "No space left on device";
        return false;
    });
    daemon.keep_schedule(
        serve::SCHEDULE_SOURCE("week.schedule", config, [](std::string& text, std::string&) {
            text = "0 normal Mon-Fri 07:00 porch on\n1 normal Mon-Fri 31:00 porch off\n";
            return true;
        }));
    open();
    (void)app->take_pushes();
    std::string error;
    aux.device().press(*sim::parse_press("press A3 on", error)); // a state changed: saved
    for (int i = 0; i < 5; ++i) daemon.turn(50);

    // 2025-12-29 09:20:00 UTC, the daemon's clock at its start.
    const std::string states = "not saved since 2025-12-29T09:20:00Z: No space left on device";
    const auto state = nlohmann::json::parse(get("/state", {{"cookie", session().first}}).body);
    EXPECT_EQ(state["interface"]["states"], states);
    EXPECT_EQ(state["schedule"]["file"], "week.schedule");
    EXPECT_EQ(state["schedule"]["applied"], nullptr); // none in force: nothing was applied
    const nlohmann::json& refused = state["schedule"]["refused"];
    EXPECT_EQ(refused["where"], "week.schedule:2:18");
    EXPECT_EQ(refused["errors"], 1);
    EXPECT_EQ(refused["at"], "2025-12-29T09:20:00Z");
    EXPECT_NE(refused["message"].get<std::string>().find("31:00"), std::string::npos);
    const std::string pushed = app->take_pushes();
    EXPECT_NE(pushed.find("\"states\":\"" + states + "\""), std::string::npos) << pushed;
    EXPECT_NE(pushed.find("event: schedule\ndata: {\"file\":\"week.schedule\",\"applied\":null,"
                          "\"next_resolve\":null,\"refused\":{\"where\":\"week.schedule:2:18\""),
              std::string::npos)
        << pushed;
    // The page holds the places they are drawn in: the status area and beside the schedule.
    const std::string page = get("/", {{"cookie", session().first}}).body;
    EXPECT_NE(page.find("id=\"states-saved\""), std::string::npos);
    EXPECT_NE(page.find("id=\"status-refused\""), std::string::npos);
    EXPECT_LT(page.find("id=\"schedule-refused\""), page.find("id=\"week\""));

    disk_full = false;
    aux.device().press(*sim::parse_press("press A3 off", error));
    clock.ms += serve::SAVE_EVERY_MS;
    for (int i = 0; i < 5; ++i) daemon.turn(50);
    EXPECT_EQ(nlohmann::json::parse(app->state_json())["interface"]["states"], "saved");
    EXPECT_NE(app->take_pushes().find("\"states\":\"saved\""), std::string::npos);
}

// Each scene of the config is a button whose press queues `scene NAME` as the page's command;
// a name the config does not hold is refused, nothing queued.
TEST_F(WebAppTest, EachSceneIsStartedByItsNameAndAnUnknownOneIsRefused) {
    config = tool::PARSE_CONFIG("porch = A3 lamp\nscene.evening = porch on\n"
                                "scene.away = A1-16 off\n",
                                "cp.conf");
    open();
    const auto [cookie, token] = session();
    const auto state = nlohmann::json::parse(get("/state", {{"cookie", cookie}}).body);
    EXPECT_EQ(state["scenes"].dump(), R"({"names":["evening","away"],"running":[]})");
    const std::vector<std::pair<std::string, std::string>> with = {{"cookie", cookie}};
    EXPECT_EQ(post("/scene", "token=" + token + "&scene=evening", with).status, 202);
    EXPECT_EQ(run_queue(), (std::vector<std::vector<std::string>>{
                               {"--device", "/dev/ttyUSB0", "scene", "evening"}}));
    const HttpResponse unknown = post("/scene", "token=" + token + "&scene=party", with);
    EXPECT_EQ(unknown.status, 422);
    EXPECT_EQ(nlohmann::json::parse(unknown.body)["errors"]["scene"],
              "no scene 'party' in the config");
    EXPECT_EQ(post("/scene", "scene=evening", with).status, 403); // no token
    EXPECT_TRUE(run_queue().empty());
}

} // namespace
} // namespace halvo::web
