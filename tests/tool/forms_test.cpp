// The config file and the text forms the tools share: what is read, what is refused (naming the
// file and line), and units and days written back as they are read.
#include "tool/client/config.h"
#include "tool/client/error.h"
#include "tool/client/event_text.h"
#include "tool/client/units.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace halvo::tool {
namespace {

TEST(Config, ReadsEveryKeyAndWarnsOfUnknownAndRepeatedOnes) {
    const Config c = PARSE_CONFIG("# the house\n"
                                  "device = /dev/ttyS0\n"
                                  "device = /dev/serial/by-id/usb-x\n"
                                  "  porch = A3   \n"
                                  "downstairs = B1,2,5-7 lamp\n"
                                  "heater = C16 appliance\n"
                                  "location = 52.37, -4.89\n"
                                  "mqtt_user = me\nmqtt_password = s3cret\nmqtt_ca = /etc/ca.pem\n"
                                  "colour = blue\n"
                                  "name = up-stairs_2\n"
                                  "mqtt_usr = me\n"
                                  "Locaton = 1, 2\n"
                                  "http = 192.168.1.5:8290\nhttp_password = p w\n"
                                  "http_cert = /etc/page.pem\nhttp_key = /etc/page.key\n"
                                  "power_loss = warn\ncatch_up = on\n",
                                  "cp290.conf");
    // A setting given twice is not an error: the later value wins and a warning says so. An alias
    // given twice is refused instead, as AnErrorNamesTheFileAndLine shows.
    EXPECT_EQ(c.device, "/dev/serial/by-id/usb-x");
    // ASSERT rather than EXPECT, since the lines below index into the vector. The count also shows
    // that "colour = blue" did not become an alias, its value not being units.
    ASSERT_EQ(c.aliases.size(), 3u);
    EXPECT_EQ(c.aliases[0].name, "porch");
    // Unit n is bit n-1 of the set, so unit 3 alone is 1 << 2 = 0x0004.
    EXPECT_EQ(c.aliases[0].units, UnitSet{0x0004});
    EXPECT_EQ(c.aliases[0].kind, UnitKind::UNSPECIFIED);
    EXPECT_EQ(c.aliases[1].housecode, B);
    // Units 1, 2, 5, 6 and 7 are bits 0, 1, 4, 5 and 6: 0x01 + 0x02 + 0x10 + 0x20 + 0x40 = 0x73.
    EXPECT_EQ(c.aliases[1].units, UnitSet{0x0073});
    EXPECT_EQ(c.aliases[1].kind, UnitKind::LAMP);
    EXPECT_EQ(c.aliases[2].kind, UnitKind::APPLIANCE);
    ASSERT_TRUE(c.location);
    EXPECT_DOUBLE_EQ(c.location->latitude, 52.37);
    EXPECT_DOUBLE_EQ(c.location->longitude, -4.89);
    EXPECT_EQ(c.mqtt_user, "me");
    EXPECT_EQ(c.mqtt_password, "s3cret");
    EXPECT_EQ(c.mqtt_ca, "/etc/ca.pem");
    EXPECT_EQ(c.name, "up-stairs_2");
    EXPECT_EQ(c.http, "192.168.1.5:8290");
    EXPECT_EQ(c.http_password, "p w");
    EXPECT_EQ(c.http_cert, "/etc/page.pem");
    EXPECT_EQ(c.http_key, "/etc/page.key");
    EXPECT_EQ(c.power_loss, PowerLoss::WARN);
    EXPECT_TRUE(c.catch_up);
    // Empty text is a valid config, and gives the values that hold when a key is left out.
    const Config defaults = PARSE_CONFIG("", "empty.conf");
    EXPECT_EQ(defaults.power_loss, PowerLoss::RESTORE);
    EXPECT_FALSE(defaults.catch_up);
    // The whole list is compared, so a warning too many fails as well as one missing, and the
    // order must be that of the lines. A near miss of a known key, in spelling or in case, gets a
    // suggestion; "colour" is near none and is told why it is no alias either.
    EXPECT_EQ(c.warnings,
              (std::vector<std::string>{
                  "cp290.conf:3: 'device' is given again (also on line 2); this last one is used",
                  "cp290.conf:11: unknown key 'colour' ignored (nor is it an alias: its value is "
                  "not units)",
                  "cp290.conf:13: unknown key 'mqtt_usr' ignored; did you mean mqtt_user?",
                  "cp290.conf:14: unknown key 'Locaton' ignored; did you mean location?"}));
}

// A `#` after a blank starts a comment; in double quotes a value holds what it likes.
TEST(Config, CommentsEndAValueAndQuotesKeepOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"mqtt_password = s3cret  # the broker's", "s3cret"},
        {"mqtt_password = s3cret\t# after a tab", "s3cret"},
        {"mqtt_password = s3cret#1", "s3cret#1"},
        {"mqtt_password = ab\"cd", "ab\"cd"},
        {"mqtt_password = \"pass # word\"  # a comment", "pass # word"},
        {"mqtt_password = \"pass\"# a comment", "pass"},
        {"mqtt_password = \"  blanks kept \"", "  blanks kept "},
        {R"(mqtt_password = "a \"b\" c\\d")", R"(a "b" c\d)"},
        {"mqtt_password = \"#\"\r", "#"},
    };
    for (const auto& [line, password] : cases) {
        const Config c = PARSE_CONFIG(line, "f.conf");
        EXPECT_EQ(c.mqtt_password, password) << line;
        EXPECT_TRUE(c.warnings.empty()) << line;
    }
    // The comment must go before the value is split into units and kind, or its words would be
    // taken as part of the kind.
    const Config lamp = PARSE_CONFIG("porch = A3 lamp   # a light\n", "f");
    const Alias* porch = lamp.alias("porch");
    ASSERT_NE(porch, nullptr);
    EXPECT_EQ(porch->kind, UnitKind::LAMP);
}

TEST(Config, AliasesIgnoreCase) {
    const Config c = PARSE_CONFIG("Porch = A3\n", "f.conf");
    // Lookup ignores case but the alias keeps the spelling of the file, so each of the three finds
    // "Porch".
    for (const char* name : {"porch", "PORCH", "Porch"}) {
        ASSERT_NE(c.alias(name), nullptr) << name;
        EXPECT_EQ(c.alias(name)->name, "Porch");
    }
    // Unit arguments resolve aliases through the config passed in, with the same disregard for
    // case.
    EXPECT_EQ(PARSE_UNITS("pORCH", &c), (std::vector<Target>{{A, UnitSet{0x0004}}}));
    // The whole name has to match; a leading part of one finds nothing.
    EXPECT_EQ(c.alias("porc"), nullptr);
}

TEST(Config, AnErrorNamesTheFileAndLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"device /dev/ttyS0\n", "f.conf:1: expected 'key = value'"},
        {"# ok\n= A1\n", "f.conf:2: '' is not a key"},
        {"porch =\n", "f.conf:1: 'porch' has no value"},
        {"mqtt_password = #s3cret\n", "f.conf:1: 'mqtt_password' has no value (one holding # is "
                                      "written in quotes)"},
        {"mqtt_password = \"s3cret\n", "f.conf:1: the value in quotes has no closing \""},
        {"mqtt_password = \"s3\\cret\"\n", "f.conf:1: in quotes a \\ starts \\\" or \\\\ only"},
        {"mqtt_password = \"s3\" cret\n", "f.conf:1: after the closing \": 'cret'"},
        {"porch = A17\n", "f.conf:1: units 'A17'"},
        {"porch = A1 dimmer\n", "f.conf:1: alias 'porch': 'dimmer' is not a kind"},
        {"porch = A1\nporch = A2\n", "f.conf:2: alias 'porch' is defined twice (also on line 1)"},
        {"porch = A1\n\nPORCH = A2\n",
         "f.conf:3: alias 'PORCH' and 'porch' on line 1 differ only in case, which aliases ignore"},
        {"A2 = A1\n", "f.conf:1: alias 'A2' would hide"},
        {"location = 95, 4\n", "f.conf:1: location '95, 4'"},
        {"location = north\n", "f.conf:1: location 'north'"},
        {"location = nan, 4.89\n", "f.conf:1: location 'nan, 4.89'"}, // not a number: no place
        {"location = 52.37, -nan\n", "f.conf:1: location '52.37, -nan'"},
        {"location = inf, 0\n", "f.conf:1: location 'inf, 0'"},
        {"name = up/stairs\n", "f.conf:1: name 'up/stairs': letters, digits, - and _ only"},
        {"name = up stairs\n", "f.conf:1: name 'up stairs'"},
        {"power_loss = ignore\n", "f.conf:1: power_loss 'ignore': expected restore or warn"},
        {"catch_up = yes\n", "f.conf:1: catch_up 'yes': expected on or off"},
    };
    for (const auto& [text, says] : cases) {
        try {
            PARSE_CONFIG(text, "f.conf");
            // Reached only when the parse returned without throwing. The failure is not fatal, so
            // the remaining cases still run.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ToolError& e) {
            EXPECT_EQ(e.code, EXIT_USAGE);
            // rfind with position 0 can match only at the start, so each expected text is a prefix
            // and the message may go on after it. File and line must therefore come first.
            EXPECT_EQ(std::string(e.what()).rfind(says, 0), 0u) << e.what();
        }
    }
}

// Every config line the README, cp290(1) and the example file show reads as it is meant: no
// error, no warning, no comment inside a value. Read from the files, so that they stay true.
std::string source_file(const std::string& name) {
    std::ifstream in(std::string(HALVO_SOURCE_DIR) + "/" + name);
    // An ASSERT would not compile here, as it returns without a value. A file that cannot be
    // opened is recorded as a failure and gives empty text.
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline, keeps blank lines as empty strings and returns a last line that
    // has no newline, so counting the entries gives the line numbers of the file.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Works in two passes: first gather the config lines from the three documents with the place each
// was found, then parse each one by itself and check the field its key should have set.
TEST(Config, EveryLineTheDocumentationShowsReads) {
    // key = value, alone on a line or shown commented out.
    const std::regex whole(R"(^(?:# )?([a-z][a-z0-9_.-]* *= .*)$)");
    std::vector<std::pair<std::string, std::string>> shown; // where, line
    int number = 0;
    for (const std::string& line : lines_of(source_file("docs/examples/cp290.conf"))) {
        ++number;
        if (std::smatch m; std::regex_match(line, m, whole))
            shown.emplace_back("cp290.conf:" + std::to_string(number), m[1]);
    }
    // The README: indented blocks, and `key = value` in running text.
    number = 0;
    // The indent is exactly four blanks: the next character must begin the key or the "# " before
    // it.
    const std::regex block(R"(^    (?:# )?([a-z][a-z0-9_.-]* *= .*)$)");
    const std::regex inline_code(R"(`([a-z][a-z0-9_.-]* = [^`]+)`)");
    for (const std::string& line : lines_of(source_file("README.md"))) {
        ++number;
        const std::string where = "README.md:" + std::to_string(number);
        if (std::smatch m; std::regex_match(line, m, block)) shown.emplace_back(where, m[1]);
        // Running text may show several settings on one line, so this walks through all the
        // matches, where the block form takes the line whole.
        for (std::sregex_iterator m(line.begin(), line.end(), inline_code), end; m != end; ++m)
            shown.emplace_back(where, (*m)[1]);
    }
    // The man page: bold `key = value` (a placeholder there is in italics, outside the bold).
    number = 0;
    // In the man page source a hyphen may be written \- and bold ends at \f. The value therefore
    // runs on over \- but stops at another backslash, and the replacement below turns \- back into
    // a plain hyphen: "a\-b" is parsed as "a-b".
    const std::regex bold(R"(\\fB([a-z][a-z0-9_.-]* = [^\\]+(?:\\-[^\\]*)*)\\f)");
    for (const std::string& line : lines_of(source_file("docs/cp290.1"))) {
        ++number;
        const std::string where = "cp290.1:" + std::to_string(number);
        for (std::sregex_iterator m(line.begin(), line.end(), bold), end; m != end; ++m)
            shown.emplace_back(where, std::regex_replace((*m)[1].str(), std::regex(R"(\\-)"), "-"));
    }
    // Guards against passing on nothing: if a document changed its layout and the patterns stopped
    // matching, the loop below would have little or nothing to check.
    ASSERT_GE(shown.size(), 20u);

    for (const auto& [where, line] : shown) {
        SCOPED_TRACE(where + ": " + line);
        Config c;
        // The place is passed as the file name, so an error begins with it and then the line
        // within the parsed text. For a scene that line is 4, after the three aliases put in
        // front.
        try {
            // A scene names the example file's aliases.
            c = PARSE_CONFIG(line.rfind("scene.", 0) == 0
                                 ? "porch = A3\ndownstairs = A1,2,5-7\nheater = B16\n" + line
                                 : line,
                             where);
        } catch (const ToolError& e) {
            ADD_FAILURE() << e.what();
            // The config is still empty after a throw, so going on would only add misleading
            // failures to the real one.
            continue;
        }
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(c.warnings.empty()) << c.warnings.front();
        if (line.find('"') == std::string::npos) { // in quotes a # is the value's own
            for (const std::string& value :
                 {c.device, c.mqtt_user, c.mqtt_password, c.mqtt_ca, c.name, c.http,
                  c.http_password, c.http_cert, c.http_key})
                EXPECT_EQ(value.find('#'), std::string::npos) << value;
        }
        const std::string key = line.substr(0, line.find_first_of(" ="));
        if (key == "location") {
            EXPECT_TRUE(c.location);
        } else if (key == "name") {
            EXPECT_FALSE(c.name.empty());
        } else if (key == "http") {
            EXPECT_FALSE(c.http.empty());
        } else if (key == "schedule") {
            // The value is compared with all that follows "= ", so a schedule line shown in the
            // documents cannot carry a trailing comment.
            EXPECT_EQ(c.schedule, line.substr(line.find("= ") + 2));
        } else if (key == "verify_at") {
            EXPECT_EQ(c.verify_at.has_value(), line.find("off") == std::string::npos);
        } else if (key == "clock") {
            EXPECT_EQ(c.keep_clock, line.find("keep") != std::string::npos);
        } else if (key == "power_loss") {
            EXPECT_EQ(c.power_loss, line.find("warn") != std::string::npos ? PowerLoss::WARN
                                                                           : PowerLoss::RESTORE);
        } else if (key == "catch_up") {
            // Searches for "= on" and not just "on", which could turn up inside another word or a
            // comment.
            EXPECT_EQ(c.catch_up, line.find("= on") != std::string::npos);
        } else if (key.starts_with("scene.")) {
            ASSERT_EQ(c.scenes.size(), 1u);
            EXPECT_FALSE(c.scenes[0].steps.empty());
        } else if (key != "device" && !key.starts_with("mqtt_") && !key.starts_with("http_")) {
            ASSERT_EQ(c.aliases.size(), 1u);
            // The blank before the word keeps an alias whose own name is "lamp", at the start of
            // the line, from counting as the kind.
            EXPECT_EQ(c.aliases[0].kind, line.find(" lamp") != std::string::npos ? UnitKind::LAMP
                                         : line.find(" appliance") != std::string::npos
                                             ? UnitKind::APPLIANCE
                                             : UnitKind::UNSPECIFIED);
        }
    }
    // The README's example for the bridge, whole.
    const std::string readme = source_file("README.md");
    const auto from = readme.find("    porch = A3 lamp");
    // Must stop here when the example is not found, since substr throws on a start of npos.
    ASSERT_NE(from, std::string::npos);
    // Takes the text up to the first empty line, with the indent left in, as blanks around a key
    // are ignored.
    const Config bridge = PARSE_CONFIG(readme.substr(from, readme.find("\n\n", from) - from), "R");
    EXPECT_EQ(bridge.mqtt_password, "...");
    EXPECT_EQ(bridge.aliases.size(), 3u);
    EXPECT_TRUE(bridge.warnings.empty());
}

TEST(Forms, UnitsAndDaysAreWrittenAsTheyAreRead) {
    // Each text is already in the form the writer produces, so reading and writing must give it
    // back unchanged. Two neighbours stay a list, "C2,3", while three or more become a range,
    // "5-7".
    for (const char* units : {"A1", "A1,3,5-7", "P1-16", "C2,3", "D9,11-13,16"}) {
        const auto target = PARSE_TARGET(units);
        ASSERT_TRUE(target) << units;
        EXPECT_EQ(TARGET_TEXT(target->housecode, target->units), units);
    }
    // Days follow the same rule, "Sat,Sun" but "Wed-Fri", and all seven are written "daily".
    for (const char* days : {"daily", "Mon-Fri", "Sat,Sun", "Mon,Wed-Fri", "Tue", "Mon-Sat"})
        EXPECT_EQ(DAYS_TEXT(PARSE_DAYS(days)), days);
    // A range whose end comes before its start wraps round the end of the week: Friday to Monday
    // is four days.
    EXPECT_EQ(PARSE_DAYS("fri-mon"), DAY_BIT(FRI) | DAY_BIT(SAT) | DAY_BIT(SUN) | DAY_BIT(MON));
    // Both spellings read as one set, though only the list form is in the round trip above.
    EXPECT_EQ(PARSE_DAYS("sat,sun"), PARSE_DAYS("Sat-Sun"));
}

TEST(Forms, SeveralUnitsArgumentsMergeByHousecode) {
    Config config;
    config.aliases.push_back({"porch", B, UnitSet{0x0001}, UnitKind::LAMP, 1});
    const auto targets = PARSE_UNITS_LIST({"A1", "porch", "a3", "B16"}, &config);
    ASSERT_EQ(targets.size(), 2u);
    // A1 and a3 are merged although porch stands between them: 0x0001 | 0x0004 = 0x0005.
    EXPECT_EQ(targets[0], (Target{A, UnitSet{0x0005}}));
    // The alias gives B1 and the argument B16, the top bit: 0x0001 | 0x8000 = 0x8001. Units named
    // through an alias merge with those written out.
    EXPECT_EQ(targets[1], (Target{B, UnitSet{0x8001}}));
}

} // namespace
} // namespace halvo::tool
