// Every command line that names a file names it to the client, which reads it (or, for an
// output, makes and writes it) itself when a daemon runs the command: a file argument left
// unmarked would be one the daemon cannot read.
#include "serve/client_sends.h"
#include "tool/tool_fixture.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

TEST(NamedFiles, EachFileArgumentOfEachCommandIsTheClients) {
    using Named = std::vector<tool::NamedFile>;
    struct Case {
        std::vector<std::string> argv;
        Named named;
    } cases[] = {
        {{"save", "week.X10"}, {{"week.X10", true}}},
        {{"restore", "week.X10", "--raw"}, {{"week.X10", false}}},
        {{"schedule", "check", "a.schedule", "--date", "2026-06-15"}, {{"a.schedule", false}}},
        {{"schedule", "diff", "a.schedule"}, {{"a.schedule", false}}},
        {{"schedule", "apply", "a.schedule", "--dry-run"}, {{"a.schedule", false}}},
        {{"schedule", "export", "--from", "w.X10", "--format", "csv"}, {{"w.X10", false}}},
        {{"schedule", "export"}, {}},
        {{"schedule", "convert", "a.schedule", "a.csv"}, {{"a.schedule", false}, {"a.csv", true}}},
        {{"schedule", "plot", "a.csv", "-o", "week.svg"}, {{"a.csv", false}, {"week.svg", true}}},
        {{"schedule", "plot", "--device", "-o", "-"}, {}}, // standard output is no file
        {{"on", "A1"}, {}},
        {{"--json", "events"}, {}},
    };
    for (const Case& c : cases) {
        tool::test::FakeHost host;
        host.environment["CP290_DEVICE"] = "/dev/ttyUSB0";
        const ClientSide side = CLIENT_SIDE(c.argv, host);
        ASSERT_TRUE(side.sent) << c.argv[0] << ": " << side.err;
        EXPECT_EQ(side.named, c.named) << c.argv[0] << " " << c.argv[1];
    }
}

} // namespace
} // namespace halvo::test
