// The simulated CP-290's front panel: the control lines, and a key press as the host sees it (the
// power-line command, the modules, the report between commands).
#include "sim/device_bench.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// Checks how a control line becomes a key press and what that press does to the modules and to the
// bytes the host receives. The first two tests use the parser alone; the others hand its result to
// a device on a bench, then collect output and inspect modules. A parsed key holds the housecode,
// units 1-8, units 9-16, and a byte with the level above the function, so C2,8-9,16 dim 7 gives
// 0x20, 0x41, 0x81, 0x75.
TEST(FrontPanel, ControlLinesNameUnitsAndAFunction) {
    struct Case {
        const char* line;
        sim::PanelPress key;
    };
    const Case cases[] = {
        {"press A3 on", {0x60, 0x20, 0x00, 0x02}},
        {"press B1-4 off", {0xE0, 0xF0, 0x00, 0x03}},
        {"  PRESS m16 On\n", {0x00, 0x00, 0x01, 0x02}},
        {"press C2,8-9,16 dim 7", {0x20, 0x41, 0x81, 0x75}},
        {"press P9 dim", {0xC0, 0x00, 0x80, 0x05}},
        {"press A1 dim 15", {0x60, 0x80, 0x00, 0xF5}},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto key = sim::parse_press(c.line, error);
        ASSERT_TRUE(key) << c.line << ": " << error;
        EXPECT_EQ(*key, c.key) << c.line;
    }
}

TEST(FrontPanel, AWrongControlLineIsRefusedWithWhatIsWrong) {
    struct Case {
        const char* line;
        // Only this fragment is looked for, so the rest of the message may change freely.
        const char* names;
    };
    const Case cases[] = {
        {"", "press UNITS"},
        {"push A3 on", "press UNITS"},
        {"press A3", "units and a function"},
        {"press Q3 on", "no housecode Q"},
        {"press A0 on", "no units A0"},
        {"press A17 on", "no units A17"},
        {"press A4-2 on", "no units A4-2"},
        {"press A3, on", "no units A3,"},
        {"press A3 toggle", "no function TOGGLE"},
        {"press A3 dim 16", "no dim level 16"},
        {"press A3 on 2", "takes no level"},
        {"press A3 on x y", "units and a function"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(sim::parse_press(c.line, error)) << c.line;
        EXPECT_NE(error.find(c.names), std::string::npos) << c.line << ": " << error;
    }
}

TEST(FrontPanel, APressSwitchesTheModulesAndSendsItsReport) {
    DeviceBench bench;
    bench.exchange(frame({0, 0xE0})); // base housecode B, status 1
    std::string error;
    bench.device.press(*sim::parse_press("press B1-2,10 dim 9", error));
    // The report puts units 9-16 first: 0x40 is unit 10, 0xC0 units 1 and 2. Dim is function 4
    // here, though 5 in the key. The four bytes after the status add up to 0x2C4, whose low byte
    // ends the report.
    EXPECT_EQ(bench.collect(10),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0xE4, 0x40, 0xC0, 0xE0, 0xC4}));
    // Both modules were off, so a dim also turns its units on.
    EXPECT_EQ(bench.device.module('B', 1), (sim::Module{true, 9}));
    EXPECT_EQ(bench.device.module('B', 10), (sim::Module{true, 9}));
    EXPECT_EQ(bench.device.module('B', 3), sim::Module{});
    EXPECT_TRUE(bench.logged("front panel: B1 B2 B10 DIM 9"));

    bench.device.press(*sim::parse_press("press B2 off", error));
    EXPECT_EQ(bench.collect(10),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0xE3, 0x00, 0x40, 0xE0, 0x03}));
    EXPECT_FALSE(bench.device.module('B', 2).on);
}

TEST(FrontPanel, APressDuringACommandReportsOnlyAfterItsReply) {
    DeviceBench bench;
    std::string error;
    // Sent without collecting, so the reply to command 4 is still pending when the key goes down.
    // The result is taken with collect, because exchange stops at the reply's last byte and would
    // miss the report.
    bench.send(Bytes(16, 0xFF));
    bench.send({4});
    bench.device.press(*sim::parse_press("press A1 on", error));
    Bytes expected = ack(0, {0, 0, 0x01, 0x60, 0x61});
    const Bytes report = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x62, 0x00, 0x80, 0x60, 0x42};
    expected.insert(expected.end(), report.begin(), report.end());
    EXPECT_EQ(bench.collect(100), expected);
}

TEST(FrontPanel, ASilentDeviceIgnoresTheKeys) {
    DeviceBench bench;
    bench.device.faults().silent = true;
    std::string error;
    bench.device.press(*sim::parse_press("press A1 on", error));
    EXPECT_TRUE(bench.collect(100).empty());
    EXPECT_FALSE(bench.device.module('A', 1).on);
}

} // namespace
} // namespace halvo::test
