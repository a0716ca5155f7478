// The config file and the text forms the tools share: what is read, what is refused (naming the
// file and line), and units and days written back as they are read.
#include "tool/client/config.h"
#include "tool/client/error.h"
#include "tool/client/event_text.h"
#include "tool/client/units.h"

#include <gtest/gtest.h>

namespace halvo::tool {
namespace {

TEST(Config, ReadsEveryKeyAndKeepsUnknownOnes) {
    const Config c = PARSE_CONFIG("# the house\n"
                                  "device = /dev/serial/by-id/usb-x\n"
                                  "\n"
                                  "  porch = A3   \n"
                                  "downstairs = B1,2,5-7 lamp\n"
                                  "heater = C16 appliance\n"
                                  "location = 52.37, -4.89\n"
                                  "mqtt_user = me\nmqtt_password = s3cret\nmqtt_ca = /etc/ca.pem\n"
                                  "colour = blue\n"
                                  "http = 192.168.1.5:8290\nhttp_password = p w\n"
                                  "http_cert = /etc/page.pem\nhttp_key = /etc/page.key\n",
                                  "cp290.conf");
    EXPECT_EQ(c.device, "/dev/serial/by-id/usb-x");
    ASSERT_EQ(c.aliases.size(), 3u);
    EXPECT_EQ(c.aliases[0].name, "porch");
    EXPECT_EQ(c.aliases[0].units, UnitSet{0x0004});
    EXPECT_EQ(c.aliases[0].kind, UnitKind::UNSPECIFIED);
    EXPECT_EQ(c.aliases[1].housecode, B);
    EXPECT_EQ(c.aliases[1].units, UnitSet{0x0073});
    EXPECT_EQ(c.aliases[1].kind, UnitKind::LAMP);
    EXPECT_EQ(c.aliases[2].kind, UnitKind::APPLIANCE);
    ASSERT_TRUE(c.location);
    EXPECT_DOUBLE_EQ(c.location->latitude, 52.37);
    EXPECT_DOUBLE_EQ(c.location->longitude, -4.89);
    EXPECT_EQ(c.mqtt_user, "me");
    EXPECT_EQ(c.mqtt_password, "s3cret");
    EXPECT_EQ(c.mqtt_ca, "/etc/ca.pem");
    EXPECT_EQ(c.http, "192.168.1.5:8290");
    EXPECT_EQ(c.http_password, "p w");
    EXPECT_EQ(c.http_cert, "/etc/page.pem");
    EXPECT_EQ(c.http_key, "/etc/page.key");
    ASSERT_EQ(c.other.size(), 1u);
    EXPECT_EQ(c.other[0].key, "colour");
    EXPECT_EQ(c.other[0].line, 11);
}

TEST(Config, AnErrorNamesTheFileAndLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"device /dev/ttyS0\n", "f.conf:1: expected 'key = value'"},
        {"# ok\n= A1\n", "f.conf:2: '' is not a key"},
        {"porch =\n", "f.conf:1: 'porch' has no value"},
        {"porch = A17\n", "f.conf:1: units 'A17'"},
        {"porch = A1 dimmer\n", "f.conf:1: alias 'porch': 'dimmer' is not a kind"},
        {"porch = A1\nporch = A2\n", "f.conf:2: alias 'porch' is defined twice"},
        {"A2 = A1\n", "f.conf:1: alias 'A2' would hide"},
        {"location = 95, 4\n", "f.conf:1: location '95, 4'"},
        {"location = north\n", "f.conf:1: location 'north'"},
    };
    for (const auto& [text, says] : cases) {
        try {
            PARSE_CONFIG(text, "f.conf");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ToolError& e) {
            EXPECT_EQ(e.code, EXIT_USAGE);
            EXPECT_EQ(std::string(e.what()).rfind(says, 0), 0u) << e.what();
        }
    }
}

TEST(Forms, UnitsAndDaysAreWrittenAsTheyAreRead) {
    for (const char* units : {"A1", "A1,3,5-7", "P1-16", "C2,3", "D9,11-13,16"}) {
        const auto target = PARSE_TARGET(units);
        ASSERT_TRUE(target) << units;
        EXPECT_EQ(TARGET_TEXT(target->housecode, target->units), units);
    }
    for (const char* days : {"daily", "Mon-Fri", "Sat,Sun", "Mon,Wed-Fri", "Tue", "Mon-Sat"})
        EXPECT_EQ(DAYS_TEXT(PARSE_DAYS(days)), days);
    EXPECT_EQ(PARSE_DAYS("fri-mon"), DAY_BIT(FRI) | DAY_BIT(SAT) | DAY_BIT(SUN) | DAY_BIT(MON));
    EXPECT_EQ(PARSE_DAYS("sat,sun"), PARSE_DAYS("Sat-Sun"));
}

TEST(Forms, SeveralUnitsArgumentsMergeByHousecode) {
    Config config;
    config.aliases.push_back({"porch", B, UnitSet{0x0001}, UnitKind::LAMP, 1});
    const auto targets = PARSE_UNITS_LIST({"A1", "porch", "a3", "B16"}, &config);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], (Target{A, UnitSet{0x0005}}));
    EXPECT_EQ(targets[1], (Target{B, UnitSet{0x8001}}));
}

} // namespace
} // namespace halvo::tool
