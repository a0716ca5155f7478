// The daemon's pure parts: the socket's requests and answers, the states' file, and where a
// report came from.
#include "tool/serve/states.h"
#include "tool/serve/wire.h"

#include <gtest/gtest.h>

namespace halvo::serve {
namespace {

// Checks the daemon's text formats and its report classifier with plain values, opening neither a
// socket nor a device. Requests and answers are encoded to one line and parsed back, and the
// result has to equal what went in; malformed lines have to fail with an error that holds a given
// phrase. CLASSIFY is given a report, an event table and a device minute, and yields a source and
// perhaps a dim level. StateTable takes such reports through apply and is carried through
// serialize and deserialize. The tests share no state, so they can run in any order.
TEST(Wire, RequestsAreReadExactlyAndAnythingElseIsNamed) {
    std::string error;
    const auto run = parse_request(R"({"run": ["on", "A3", "caf\u00e9"]})", error);
    ASSERT_TRUE(run) << error;
    EXPECT_EQ(std::get<RunRequest>(*run).argv, (std::vector<std::string>{"on", "A3", "café"}));
    EXPECT_TRUE(std::holds_alternative<BorrowRequest>(*parse_request(R"({"borrow":true})", error)));
    // What the client sends, the daemon reads back.
    const Request sent = RunRequest{{"states", "--json"}, "/dev/ttyUSB0", "/home/u"};
    const std::string line = encode_request(sent);
    // An assertion that stops the test, because the next lines cut the last character off: on an
    // empty line size() - 1 would wrap round. The newline only ends the line on the wire, and
    // parse_request is given the text without it.
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(parse_request(line.substr(0, line.size() - 1), error), sent);
    // A client that does not ask for progress sends no key an older daemon would refuse.
    EXPECT_EQ(line.find("progress"), std::string::npos);
    // The fourth member is the wish for progress. It is false in the request before, where the key
    // must be absent, and true here, where it has to survive the round trip.
    const Request asks = RunRequest{{"restore", "a.X10"}, "", "", true};
    const std::string asking = encode_request(asks);
    EXPECT_EQ(parse_request(asking.substr(0, asking.size() - 1), error), asks);
    // No environment (an older client), one, and one empty (a client with none of the variables
    // set) are three things.
    // Files as the client sends them: any bytes (a NUL, 0xFF, each length modulo 3), a reason,
    // a config file's note, one to be written, identities.
    SentFiles files;
    // The lengths are given explicitly because a std::string built from a bare literal would stop
    // at the first NUL. The names come from the map's size before each insertion, so the four
    // files become /f0 to /f3.
    for (const std::string& bytes :
         {std::string(), std::string("\0", 1), std::string("\xFF\x00\x7F", 3), std::string("abcd")})
        files["/f" + std::to_string(files.size())] = SentFile{bytes, "", "", false, "2049:7"};
    // Bytes that are absent differ from bytes that are empty: /f0 above was read and holds
    // nothing, while this file could not be read and carries the reason instead.
    files["/secret"] = SentFile{std::nullopt, "Permission denied"};
    files["/conf"] = SentFile{"k = v\n", "", "it is readable by others"};
    files["/out.X10"] = SentFile{std::nullopt, "", "", true, "2049:9"};
    // Environment{} is present but empty, unlike the requests above that leave the member out. The
    // comparison after parsing would fail if encoding dropped it.
    const Request with_files =
        RunRequest{{"save", "out.X10"}, "", "/", false, Environment{}, files};
    const std::string files_line = encode_request(with_files);
    EXPECT_EQ(parse_request(files_line.substr(0, files_line.size() - 1), error), with_files)
        << files_line;
    // Both go through the same round trip. The second would come back unequal if an empty
    // environment were encoded like a missing one.
    for (const Request& env_sent :
         {Request(
              RunRequest{{"on", "A3"}, "", "/", false, Environment{{"TZ", "UTC"}, {"HOME", "/h"}}}),
          Request(RunRequest{{"on", "A3"}, "", "", false, Environment{}})}) {
        const std::string env_line = encode_request(env_sent);
        EXPECT_EQ(parse_request(env_line.substr(0, env_line.size() - 1), error), env_sent)
            << env_line;
    }

    // `names` is a phrase the error must contain, not the whole message; the word ok marks a line
    // that must be accepted.
    struct Case {
        std::string line;
        const char* names;
    };
    // Some lines break a rule that an earlier check could hide. The overlong line is all blanks,
    // so it must be refused for its length and not as bad JSON. The last line has enough base64 to
    // decode past the limit: were MOST_SENT_BYTES 10, (10 + 3) / 3 * 4 gives 16 characters, which
    // decode to 12 bytes.
    const Case cases[] = {
        {"", "no JSON"},
        {"{\"run\": [\"on\"", "no JSON"},
        {"[1]", "one of"},
        {R"({"run": ["on"], "borrow": true})", "one of"},
        {R"({"exec": ["sh"]})", "one of"},
        {R"({"run": "on A3"})", "list of arguments"},
        {R"({"run": ["on", 3]})", "no string"},
        {R"({"run": ["on\u0000A3"]})", "NUL"},
        {R"({"borrow": 1})", "takes true"},
        {R"({"run": ["on"], "device": 7})", "\"device\" takes a string"},
        {R"({"run": ["on"], "device": null})", "\"device\" takes a string"},
        {R"({"run": ["on"], "cwd": ["/"]})", "\"cwd\" takes a string"},
        {R"({"borrow": true, "device": false})", "\"device\" takes a string"},
        {R"({"borrow": true, "cwd": "/home/u"})", "one of"}, // a borrower runs nothing there
        {R"({"run": ["on"], "device": "/dev/tty\u0000S0"})", "device with a NUL"},
        {R"({"run": ["on"], "cwd": "/home\u0000"})", "cwd with a NUL"},
        {R"({"run": ["on"], "cwd": "home/u"})", "no absolute path"},
        {R"({"run": ["on"], "env": ["TZ=UTC"]})", "\"env\" takes an object of strings"},
        {R"({"run": ["on"], "env": {"TZ": 1}})", "\"env\" takes an object of strings"},
        {R"({"run": ["on"], "env": {"TZ": "U\u0000"}})", "env with a NUL"},
        {R"({"run": ["on"], "env": {"A=B": "C"}})", "holds ="},
        {R"({"borrow": true, "env": {}})", "one of"},
        {R"({"run": ["on"], "Device": "/dev/ttyS0"})", "one of"},
        {R"({"run": ["on"], "progress": 1})", "\"progress\" takes true or false"},
        {R"({"borrow": true, "progress": true})", "one of"},
        {R"({"run": ["on"], "progress": false})", "ok"},
        {R"({"run": [], "device": "/dev/ttyS0", "cwd": "/"})", "ok"},
        {R"({"borrow": true, "device": "sim:/s"})", "ok"},
        {"{\"run\": [" + std::string(300 * 4, ' ') + "]}", "ok"},
        {std::string(LONGEST_REQUEST + 1, ' '), "longer than"},
        {R"({"run": ["on"], "files": ["/a"]})", "\"files\" takes an object"},
        {R"({"run": ["on"], "files": {"/a": "x"}})", "a file that is no object"},
        {R"({"run": ["on"], "files": {"/a": {"bytes": "AA="}}})", "no base64"},
        {R"({"run": ["on"], "files": {"/a": {"bytes": "A=AA"}}})", "no base64"},
        {R"({"run": ["on"], "files": {"/a": {"bytes": "AA*A"}}})", "no base64"},
        {R"({"run": ["on"], "files": {"/a": {"path": "/etc/shadow"}}})", "unknown \"path\""},
        {R"({"run": ["on"], "files": {"/a": {"error": 13}}})", "no string"},
        {R"({"run": ["on"], "files": {"": {}}})", "empty"},
        {R"({"borrow": true, "files": {}})", "one of"},
        {"{\"run\": [], \"files\": {\"/a\": {\"bytes\": \"" +
             std::string((MOST_SENT_BYTES + 3) / 3 * 4, 'A') + "\"}}}",
         "files of more than"},
    };
    for (const Case& c : cases) {
        if (std::string(c.names) == "ok") {
            EXPECT_TRUE(parse_request(c.line, error)) << error;
            continue;
        }
        // Without this, the text left by the case before could satisfy the search for the phrase.
        error.clear();
        EXPECT_FALSE(parse_request(c.line, error)) << c.line;
        EXPECT_NE(error.find(c.names), std::string::npos) << c.line << ": " << error;
    }
    std::string many = R"({"run": [)";
    // The bound is inclusive, so the list gets one argument more than allowed: with a limit of 2
    // it would be "x","x","x". The comma goes before each item but the first, which keeps the JSON
    // valid, so that only the count is wrong.
    for (std::size_t i = 0; i <= MOST_ARGUMENTS; ++i) many += i ? ",\"x\"" : "\"x\"";
    EXPECT_FALSE(parse_request(many + "]}", error));
    EXPECT_NE(error.find("more than"), std::string::npos);
}

TEST(Wire, AnOutcomeKeepsItsBytesAndItsExitCode) {
    // The members are the exit code, standard output, error output and the files to write. The
    // bytes 0xFF and NUL are no valid text, and the second file is empty, so both must come
    // through the encoding unchanged.
    const Outcome o{2,
                    "line 1\nline 2\n",
                    "cp290: no unit Q1\n",
                    {{"/home/u/week.X10", std::string("\xFF\x00\x05", 3)}, {"/home/u/e", ""}}};
    std::string error;
    const std::string line = encode_outcome(o);
    const auto answer = parse_answer(line, error);
    ASSERT_TRUE(answer) << error;
    EXPECT_FALSE(answer->lent);
    EXPECT_EQ(answer->outcome, o);
    EXPECT_TRUE(parse_answer(encode_lent(), error)->lent);
    // An object without an exit code is no answer, and a bad "write" member spoils an answer whose
    // exit code is good.
    EXPECT_FALSE(parse_answer("{}", error));
    EXPECT_FALSE(parse_answer(R"({"exit": 0, "write": {"/a": "=="}})", error));
    EXPECT_FALSE(parse_answer(R"({"exit": 0, "write": ["/a"]})", error));
    // A progress line is no answer yet; "" erases the line.
    for (const std::string text : {"3 of 12 slots, 4 s left", ""}) {
        // The condition tests that a progress text is present, not that it has characters, so the
        // empty text must still arrive as progress.
        const auto progress = parse_answer(encode_progress(text), error);
        ASSERT_TRUE(progress && progress->progress) << error;
        EXPECT_EQ(*progress->progress, text);
    }
    EXPECT_FALSE(answer->progress);
}

// Builds a report of one unit with a good checksum. The housecode is given as its code: 0x60 is A,
// 0xE0 is B and 0xC0 is P, as the expected texts below show.
Report report(std::uint8_t code, int unit, std::uint8_t function) {
    Report r;
    r.housecode_code = code;
    r.units.add(unit);
    r.function = function;
    r.checksum_ok = true;
    return r;
}

TEST(States, ADimReportTakesTheLevelOfTheEventDueThisMinuteOnly) {
    EventTable events = VACANT_TABLE();
    // Tuesday 07:05, B3 dim 9; SECURITY Tuesday 21:xx, B4 dim 2.
    events[10] = {MODE_NORMAL, 0x02, 7, 5, 0x20, 0x00, 0xE0, 0x95};
    // In both entries the day mask 0x02 is Tuesday, which is day 1 in the cases, and the last byte
    // holds the level in its high half: 0x95 is dim 9, 0x25 dim 2.
    events[11] = {MODE_SECURITY, 0x02, 21, 0, 0x10, 0x00, 0xE0, 0x25};
    struct Case {
        Report r;
        DeviceMinute at;
        Source source;
        std::optional<int> dim;
    };
    // For the normal event a report one minute late still matches and one three minutes late does
    // not. The security event matches at 21:37 though its minute is 0, but not at 22:01. The cases
    // between change one thing each: the day, the function, the unit or the housecode. Without a
    // match the source is the panel and the level stays unknown.
    const Case cases[] = {
        {report(0xE0, 3, FUNCTION_DIM_REPORTED), {1, 7, 5}, Source::INTERFACE_TIMER, 9},
        {report(0xE0, 3, FUNCTION_DIM_REPORTED), {1, 7, 6}, Source::INTERFACE_TIMER, 9},
        {report(0xE0, 3, FUNCTION_DIM_REPORTED), {1, 7, 8}, Source::INTERFACE_PANEL, {}},
        {report(0xE0, 3, FUNCTION_DIM_REPORTED), {2, 7, 5}, Source::INTERFACE_PANEL, {}},
        {report(0xE0, 3, FUNCTION_ON), {1, 7, 5}, Source::INTERFACE_PANEL, {}},
        {report(0xE0, 2, FUNCTION_DIM_REPORTED), {1, 7, 5}, Source::INTERFACE_PANEL, {}},
        {report(0x60, 3, FUNCTION_DIM_REPORTED), {1, 7, 5}, Source::INTERFACE_PANEL, {}},
        {report(0xE0, 4, FUNCTION_DIM_REPORTED), {1, 21, 37}, Source::INTERFACE_TIMER, 2},
        {report(0xE0, 4, FUNCTION_DIM_REPORTED), {1, 22, 1}, Source::INTERFACE_PANEL, {}},
    };
    for (const Case& c : cases) {
        const Origin o = CLASSIFY(c.r, events, c.at);
        EXPECT_EQ(o.source, c.source) << c.at.day << " " << c.at.hour << ":" << c.at.minute;
        EXPECT_EQ(o.dim, c.dim) << c.at.hour << ":" << c.at.minute;
    }
    // Sunday 23:59 and Monday 00:00 are a minute apart.
    events[12] = {MODE_NORMAL, 0x40, 23, 59, 0x80, 0x00, 0x60, 0x02};
    // Day 0 is Monday. Counted in minutes of the week, the event is at 10079 and the report at 0,
    // so the difference has to be taken round the week's end to give 1.
    EXPECT_EQ(CLASSIFY(report(0x60, 1, FUNCTION_ON), events, {0, 0, 0}).source,
              Source::INTERFACE_TIMER);
}

TEST(States, TheFileKeepsEveryStateAndAWrongLineIsNamed) {
    StateTable table;
    table.apply(report(0x60, 1, FUNCTION_ON), Source::INTERFACE_TIMER, {}, 1767052800);
    table.apply(report(0xE0, 3, FUNCTION_DIM_REPORTED), Source::COMMAND, 7, 1767052801);
    // A dim report whose level is unknown: the file shows it as "dim ?", and it must read back as
    // unknown too.
    table.apply(report(0xE0, 4, FUNCTION_DIM_REPORTED), Source::INTERFACE_PANEL, {}, 5);
    table.apply(report(0xC0, 16, FUNCTION_OFF), Source::HOME_ASSISTANT, {}, 6);
    table.apply(report(0xC0, 15, FUNCTION_ON), Source::PAGE, {}, 7);
    table.apply(report(0xC0, 14, FUNCTION_ON), Source::SCENE, {}, 8);
    table.apply(report(0xC0, 13, FUNCTION_ON), Source::TIMER, {}, 9);
    table.apply(report(0xC0, 12, FUNCTION_ON), Source::KEEPER, {}, 10);
    const std::string text = table.serialize();
    // The lines come out by housecode and unit, not in the order applied: P16 went in before P12
    // but is written last.
    EXPECT_EQ(text, "halvo unit states 1\n"
                    "A1 on 1767052800 interface-timer\n"
                    "B3 dim 7 1767052801 client\n"
                    "B4 dim ? 5 interface-panel\n"
                    "P12 on 10 keeper\n"
                    "P13 on 9 timer\n"
                    "P14 on 8 scene\n"
                    "P15 on 7 page\n"
                    "P16 off 6 home-assistant\n");
    StateTable back;
    std::string error;
    ASSERT_TRUE(back.deserialize(text, error)) << error;
    EXPECT_EQ(back, table);
    // 44 characters are the whole first line, its newline and the B of the next, so the check also
    // covers where the second line starts.
    EXPECT_EQ(states_text(table).substr(0, 44), "A1 on 2025-12-30T00:00:00Z interface-timer\nB");
    // A file written before says "command" for every command's state: a client's.
    ASSERT_TRUE(back.deserialize("halvo unit states 1\nC2 off 9 command\n", error)) << error;
    EXPECT_EQ(back.get(C, 2), (UnitState{Level::OFF, std::nullopt, 9, Source::CLIENT}));
    EXPECT_EQ(back.serialize(), "halvo unit states 1\nC2 off 9 client\n");

    const std::pair<const char*, const char*> bad[] = {
        {"", "line 1: this is no file"},
        {"halvo unit states 2\n", "line 1: this is no file"},
        {"halvo unit states 1\nQ1 on 5 command\n", "line 2: no unit Q1"},
        {"halvo unit states 1\nA17 on 5 command\n", "line 2: no unit A17"},
        {"halvo unit states 1\n\nA1 bright 5 command\n", "line 3: no state"},
        {"halvo unit states 1\nA1 dim 16 5 command\n", "line 2: no dim level 16"},
        {"halvo unit states 1\nA1 on -5 command\n", "line 2: no time -5"},
        // 19 digits: past what the time may be, and past what a 64-bit number holds.
        {"halvo unit states 1\nA1 on 9999999999999999999 command\n", "line 2: no time 99"},
        {"halvo unit states 1\nA1 on 4611686018427387905 command\n", "line 2: no time 46"},
        {"halvo unit states 1\nA1 on 5 cron\n", "line 2: no source cron"},
        {"halvo unit states 1\nA1 on 5\n", "line 2: a state line is"},
    };
    for (const auto& [file, names] : bad) {
        // Starts from a filled table, so that the last check can show that a refused file leaves
        // the earlier states as they were, with nothing cleared or half read.
        StateTable kept = table;
        EXPECT_FALSE(kept.deserialize(file, error)) << file;
        EXPECT_EQ(error.rfind(names, 0), 0u) << file << ": " << error;
        EXPECT_EQ(kept, table);
    }
}

} // namespace
} // namespace halvo::serve
