// The config file's reader on arbitrary text. It never crashes; a refusal names the file and a
// line of the text; what it reads is within the bounds the tools count on (a location on the
// globe, a minute of the day, aliases distinct ignoring case); and a config it reads, written out
// again (every value in quotes), reads back to the same config.
#include "fuzz_check.h"
#include "tool/client/config.h"
#include "tool/client/error.h"
#include "tool/client/event_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

using namespace halvo;
using namespace halvo::tool;

// The reader gets this name with the text and has to put it in front of its refusals and warnings;
// check_placed looks for it there.
const std::string FILE_NAME = "fuzz.conf";

std::string quoted(const std::string& value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// 17 significant digits are enough to bring a double back to the same bits, which same_location
// needs because it compares with == and no tolerance.
std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The config as a file: each key the reader set, each value quoted.
std::string written(const Config& c) {
    std::string text = "# written again\n";
    // An empty value writes no line at all, so the later comparison also requires that a key
    // missing from the file reads as empty.
    const auto key = [&](const char* name, const std::string& value) {
        if (!value.empty()) text += std::string(name) + " = " + quoted(value) + "\n";
    };
    key("device", c.device);
    key("mqtt_user", c.mqtt_user);
    key("mqtt_password", c.mqtt_password);
    key("mqtt_ca", c.mqtt_ca);
    key("name", c.name);
    key("http", c.http);
    key("http_password", c.http_password);
    key("http_cert", c.http_cert);
    key("http_key", c.http_key);
    key("schedule", c.schedule);
    if (c.location)
        text += "location = " + number(c.location->latitude) + ", " +
                number(c.location->longitude) + "\n";
    // Minutes since midnight become a clock time: 65 gives 01:05 and 1439 gives 23:59. An absent
    // time is written as "off" instead of being left out, so the second read does not depend on
    // the reader's default.
    if (c.verify_at) {
        char hhmm[8];
        std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", *c.verify_at / 60, *c.verify_at % 60);
        text += std::string("verify_at = ") + hhmm + "\n";
    } else {
        text += "verify_at = off\n";
    }
    text += std::string("clock = ") + (c.keep_clock ? "keep" : "off") + "\n";
    // Aliases go out in their stored order, which same_aliases relies on. A kind that is neither
    // lamp nor appliance gets no word after the target.
    for (const Alias& a : c.aliases)
        text += a.name + " = " + TARGET_TEXT(a.housecode, a.units) +
                (a.kind == UnitKind::LAMP        ? " lamp"
                 : a.kind == UnitKind::APPLIANCE ? " appliance"
                                                 : "") +
                "\n";
    return text;
}

bool same_aliases(const Config& a, const Config& b) {
    // Both ends are passed, so lists of different lengths compare unequal instead of one being
    // read past its end.
    return std::equal(a.aliases.begin(), a.aliases.end(), b.aliases.begin(), b.aliases.end(),
                      [](const Alias& x, const Alias& y) {
                          return x.name == y.name && x.housecode == y.housecode &&
                                 x.units.bits == y.units.bits && x.kind == y.kind;
                      });
}

bool same_location(const Config& a, const Config& b) {
    // Once this has passed, both locations are present or both are absent, so testing a alone is
    // enough before reading b.
    if (a.location.has_value() != b.location.has_value()) return false;
    return !a.location || (a.location->latitude == b.location->latitude &&
                           a.location->longitude == b.location->longitude);
}

// "fuzz.conf:N: ..." with N a line of the text.
void check_placed(const std::string& message, std::string_view text, const char* what) {
    FUZZ_CHECK(message.starts_with(FILE_NAME + ":"),
               std::string(what) + " names no file: " + message);
    // A last line without a newline counts too: empty text has one line, and "a\n" has two.
    const std::size_t lines =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    std::size_t at = FILE_NAME.size() + 1, line = 0;
    // For "fuzz.conf:12: ..." the scan starts at index 10, builds 1 and then 12, and stops on the
    // colon. With no digits the line stays 0 and fails the check below.
    while (at < message.size() && message[at] >= '0' && message[at] <= '9')
        line = line * 10 + static_cast<std::size_t>(message[at++] - '0');
    FUZZ_CHECK(line >= 1 && line <= lines && at < message.size() && message[at] == ':',
               std::string(what) + " names no line of the text: " + message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Config config;
    // A refusal is a proper outcome as long as its message is placed. Only ToolError is caught, so
    // an exception of another type escapes and ends the run as a crash.
    try {
        config = PARSE_CONFIG(text, FILE_NAME);
    } catch (const ToolError& refused) {
        check_placed(refused.what(), text, "a refusal");
        return 0;
    }
    for (const std::string& warning : config.warnings) check_placed(warning, text, "a warning");
    if (config.location) {
        const Location& l = *config.location;
        // Written as bounds that must hold, so a NaN fails as well.
        FUZZ_CHECK(l.latitude >= -90 && l.latitude <= 90 && l.longitude >= -180 &&
                       l.longitude <= 180,
                   "a location off the globe: " + number(l.latitude) + ", " + number(l.longitude));
    }
    // This comes before written(), whose small hhmm buffer counts on a time within the day.
    FUZZ_CHECK(!config.verify_at || (*config.verify_at >= 0 && *config.verify_at < 24 * 60),
               "verify_at outside the day");
    for (std::size_t i = 0; i < config.aliases.size(); ++i) {
        FUZZ_CHECK(!config.aliases[i].units.empty(), "an alias of no units");
        // Addresses are compared, not contents: a name leads to one entry, so two aliases that the
        // lookup takes for the same name cannot both pass.
        FUZZ_CHECK(config.alias(config.aliases[i].name) == &config.aliases[i],
                   "alias " + config.aliases[i].name + " is not found by its name");
    }

    const std::string again = written(config);
    Config back;
    try {
        back = PARSE_CONFIG(again, FILE_NAME);
    } catch (const ToolError& refused) {
        // The rewritten text goes into the message because the fuzzer's input alone does not show
        // what was refused.
        FUZZ_CHECK(false, std::string("the config written again is refused: ") + refused.what() +
                              "\n" + again);
    }
    FUZZ_CHECK(back.device == config.device && back.mqtt_user == config.mqtt_user &&
                   back.mqtt_password == config.mqtt_password && back.mqtt_ca == config.mqtt_ca &&
                   back.name == config.name && back.http == config.http &&
                   back.http_password == config.http_password &&
                   back.http_cert == config.http_cert && back.http_key == config.http_key &&
                   back.schedule == config.schedule && back.verify_at == config.verify_at &&
                   back.keep_clock == config.keep_clock,
               "a value reads back otherwise:\n" + again);
    FUZZ_CHECK(same_location(back, config), "the location reads back otherwise:\n" + again);
    FUZZ_CHECK(same_aliases(back, config), "the aliases read back otherwise:\n" + again);
    // The first read may have had warnings, but written() puts out only what the reader kept, so
    // nothing is left to warn about.
    FUZZ_CHECK(back.warnings.empty(), "the config written again has warnings:\n" + again);
    return 0;
}
