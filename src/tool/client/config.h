// The companion tools' config file: `key = value` lines, `#` comments and blank lines.
//
//     device = /dev/serial/by-id/usb-FTDI_...   the serial line
//     porch = A3                                an alias for UNITS, any other key whose value
//     downstairs = A1,2,5-7 lamp                is UNITS, optionally followed by lamp/appliance
//     location = 52.37, 4.89                    latitude, longitude in degrees
//     mqtt_user = ..., mqtt_password = ..., mqtt_ca = FILE
//     name = upstairs                           the interface's name, when a house has several
//     verify_at = 04:10 | off                   the daemon's daily check of its kept table
//     clock = keep | off                        the daemon holds the interface's clock
//     schedule = FILE                           the daemon keeps the interface to this schedule
//
// Any other well-formed key is kept as it stands, so a file written for a later version still
// reads. An error names the file and line (USAGE_ERROR, exit 2).
#pragma once

#include "protocol/values.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::tool {

enum class UnitKind { UNSPECIFIED, LAMP, APPLIANCE };

struct Alias {
    std::string name;
    HOUSECODE housecode = A;
    UnitSet units;
    UnitKind kind = UnitKind::UNSPECIFIED;
    int line = 0;
};

struct Location {
    double latitude = 0;  // degrees, north positive, -90 .. 90
    double longitude = 0; // degrees, east positive, -180 .. 180
};

struct ConfigEntry {
    std::string key;
    std::string value;
    int line = 0;
};

struct Config {
    std::string file; // where it was read from; empty: no file
    std::string device;
    std::vector<Alias> aliases; // in file order
    std::optional<Location> location;
    std::string mqtt_user;
    std::string mqtt_password;
    std::string mqtt_ca;
    std::string name;                           // letters, digits, '-' and '_'; empty: none
    std::optional<int> verify_at = 4 * 60 + 10; // minute of the day; none: off
    bool keep_clock = true;                     // under cp290 serve
    std::string schedule;                       // empty: none
    std::vector<ConfigEntry> other;             // well-formed keys this version has no use for

    const Alias* alias(std::string_view name) const;
};

// Reads the text of a config file; `file` names it in errors.
Config PARSE_CONFIG(std::string_view text, const std::string& file);

// The default place: $XDG_CONFIG_HOME/halvo/cp290.conf, else $HOME/.config/halvo/cp290.conf.
// `env` looks a variable up (null when unset). Empty when neither gives an absolute path.
std::string DEFAULT_CONFIG_PATH(const std::function<const char*(const char*)>& env);

// Reads the file at `path`. A missing file gives an empty Config unless `must_exist`. A file that
// holds mqtt_password is refused when `secret_problem` (given the path) says why it must not be
// read: the host's check, since the file's permissions are the system's.
Config LOAD_CONFIG(const std::string& path, bool must_exist,
                   const std::function<std::string(const std::string&)>& secret_problem);

} // namespace halvo::tool
