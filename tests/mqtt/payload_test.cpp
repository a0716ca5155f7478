// `set` payloads into what goes to the device, and the ones refused with a reason.
#include "tool/mqtt/payload.h"

#include <gtest/gtest.h>

namespace halvo::mqtt {
namespace {

TEST(SetPayload, AcceptedBecomeTheLevelAndFunctionByte) {
    struct Case {
        Kind kind;
        const char* payload;
        std::uint8_t level_function;
    };
    const Case cases[] = {
        {Kind::LAMP, R"({"state":"ON"})", 0x02},
        {Kind::LAMP, R"({"state":"OFF"})", 0x03},
        {Kind::LAMP, R"({"state":"ON","brightness":16})", 0x05},   // level 0, brightest
        {Kind::LAMP, R"({"state":"ON","brightness":1})", 0xF5},    // level 15, dimmest
        {Kind::LAMP, R"({"state":"ON","brightness":9})", 0x75},    // level 7
        {Kind::LAMP, R"({"brightness":12,"transition":2})", 0x45}, // brightness alone: on
        {Kind::LAMP, R"({"state":"ON","brightness":0})", 0x03},    // brightness 0 is off
        {Kind::LAMP, R"({"state":"OFF","brightness":9})", 0x03},
        {Kind::LAMP, R"({"state":"ON","brightness":8.0})", 0x85},
        {Kind::LAMP, " ON\n", 0x02},
        {Kind::APPLIANCE, "ON", 0x02},
        {Kind::APPLIANCE, "OFF\n", 0x03},
    };
    for (const Case& c : cases) {
        const ParsedSet parsed = PARSE_SET(c.kind, c.payload);
        ASSERT_TRUE(parsed.request) << c.payload << ": " << parsed.error;
        EXPECT_EQ(LEVEL_FUNCTION_OF_REQUEST(*parsed.request), c.level_function) << c.payload;
    }
}

TEST(SetPayload, RefusedWithWhatWasWrong) {
    struct Case {
        Kind kind;
        std::string payload;
        const char* reason; // a part of the error
    };
    const Case cases[] = {
        {Kind::LAMP, R"({"state":"on"})", "\"state\""},
        {Kind::LAMP, R"({"state":1})", "\"state\""},
        {Kind::LAMP, R"({"state":"ON","brightness":17})", "0 to 16"},
        {Kind::LAMP, R"({"state":"ON","brightness":-1})", "0 to 16"},
        {Kind::LAMP, R"({"state":"ON","brightness":7.5})", "0 to 16"},
        {Kind::LAMP, R"({"state":"ON","brightness":"9"})", "number"},
        {Kind::LAMP, R"({"transition":2})", "neither"},
        {Kind::LAMP, R"(["ON"])", "JSON object"},
        {Kind::LAMP, R"({"state":"ON")", "JSON object"},
        {Kind::LAMP, "", "JSON object"},
        {Kind::APPLIANCE, R"({"state":"ON"})", "not ON or OFF"},
        {Kind::APPLIANCE, "on", "not ON or OFF"},
        {Kind::LAMP, std::string(MAX_SET_PAYLOAD + 1, ' '), "at most 512"},
    };
    for (const Case& c : cases) {
        const ParsedSet parsed = PARSE_SET(c.kind, c.payload);
        EXPECT_FALSE(parsed.request) << c.payload;
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos)
            << c.payload << ": " << parsed.error;
    }
}

} // namespace
} // namespace halvo::mqtt
