// The companion tools' config file: `key = value` lines, `#` comments and blank lines.
//
//     device = /dev/serial/by-id/usb-FTDI_...   # the serial line
//     porch = A3                # an alias for UNITS: any other key whose value is UNITS,
//     downstairs = A1,2,5-7 lamp  # optionally followed by lamp or appliance
//     location = 52.37, 4.89    # latitude, longitude in degrees
//     mqtt_user = ..., mqtt_password = "pass # word", mqtt_ca = FILE
//     name = upstairs           # the interface's name, when a house has several
//     http = 127.0.0.1:8290, http_password = ..., http_cert = FILE, http_key = FILE
//     verify_at = 04:10         # the daemon's daily check of its kept table, or off
//     clock = keep              # the daemon holds the interface's clock, or off
//     schedule = FILE           # the daemon keeps the interface to this schedule
//     power_loss = restore      # after a power cut the daemon restores the interface, or warn
//     catch_up = off            # after a gap the daemon sends what the schedule missed, or on
//     scene.evening = porch on; wait 30s; hall dim 9   # a scene (scene.h)
//
// A `#` at the start of a line or after a blank starts a comment to the end of the line; a `#`
// inside a word is kept. A value in double quotes is taken as it stands between them, blanks and
// `#` too; inside the quotes `\"` is a quote and `\\` a backslash, and no other `\` may appear.
//
// Aliases ignore case, as units and schedule words do: `Porch` names `porch`, and two aliases that
// differ only in case are an error. An error names the file and line (USAGE_ERROR, exit 2). An
// unknown key (neither one of the keys above nor an alias, as its value is not UNITS) and a key
// given again are warnings, also at FILE:LINE: the first is ignored, the second's last value is
// the one used, so a file written for a later version still reads.
#pragma once

#include "protocol/values.h"
#include "tool/client/scene.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::tool {

enum class UnitKind { UNSPECIFIED, LAMP, APPLIANCE };

// What the daemon does when the interface lost its memory (a power cut): RESTORE sends back its
// base housecode, clock and table; WARN only logs a warning and writes nothing.
enum class PowerLoss { RESTORE, WARN };

struct Alias {
    std::string name; // as the file spells it
    HOUSECODE housecode = A;
    UnitSet units;
    UnitKind kind = UnitKind::UNSPECIFIED;
    int line = 0;
};

struct Location {
    double latitude = 0;  // degrees, north positive, -90 .. 90
    double longitude = 0; // degrees, east positive, -180 .. 180
};

struct Config {
    std::string file; // where it was read from; empty: no file
    std::string device;
    std::vector<Alias> aliases; // in file order
    std::optional<Location> location;
    std::string mqtt_user;
    std::string mqtt_password;
    std::string mqtt_ca;
    std::string name; // letters, digits, '-' and '_'; empty: none
    std::string http; // [ADDR:]PORT for `serve`'s page
    std::string http_password;
    std::string http_cert;
    std::string http_key;
    std::optional<int> verify_at = 4 * 60 + 10; // minute of the day; none: off
    bool keep_clock = true;                     // under cp290 serve
    std::string schedule;                       // empty: none
    PowerLoss power_loss = PowerLoss::RESTORE;
    bool catch_up = false;             // after a gap, each scheduled unit gets the state it missed
    std::vector<Scene> scenes;         // in file order
    std::vector<std::string> warnings; // "FILE:LINE: ...", in file order

    // The alias of that name, ignoring case; null when none.
    const Alias* alias(std::string_view name) const;
    // The scene of that name, ignoring case; null when none.
    const Scene* scene(std::string_view name) const;
};

// Whether two alias names are one (ASCII case ignored).
bool SAME_ALIAS(std::string_view a, std::string_view b);

// Orders alias names ignoring case, for maps keyed by them.
struct AliasOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// Reads the text of a config file; `file` names it in errors and warnings.
Config PARSE_CONFIG(std::string_view text, const std::string& file);

// The default place: $CONFIGURATION_DIRECTORY/cp290.conf (the daemon as a system service, in
// /etc/halvo), else $XDG_CONFIG_HOME/halvo/cp290.conf, else $HOME/.config/halvo/cp290.conf.
// `env` looks a variable up (null when unset). Empty when neither gives an absolute path.
std::string DEFAULT_CONFIG_PATH(const std::function<const char*(const char*)>& env);

// A config file as the host read it. Its text and the judgement of its owner and mode come from
// one open file, so the file judged is the file read.
struct ConfigFile {
    enum class State { READ, MISSING, UNREADABLE };
    State state = State::MISSING;
    std::string text;
    std::string error;          // why it could not be read (UNREADABLE)
    std::string secret_problem; // why it must not hold a password; empty: it may
};

// The config file read at `path`. A missing file gives an empty Config unless `must_exist`. A
// file that holds mqtt_password or http_password is refused when its secret_problem says why it
// must not.
Config LOAD_CONFIG(const std::string& path, bool must_exist, const ConfigFile& read);

} // namespace halvo::tool
