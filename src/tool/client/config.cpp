#include "tool/client/config.h"

#include "tool/client/error.h"
#include "tool/client/units.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace halvo::tool {

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool well_formed_key(std::string_view key) {
    if (key.empty() || !std::isalpha(static_cast<unsigned char>(key[0]))) return false;
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

std::optional<double> decimal(std::string_view text) {
    text = trim(text);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// HH:MM, 00:00 to 23:59, as minutes of the day.
std::optional<int> hour_minute(std::string_view text) {
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    for (std::size_t i : {0u, 1u, 3u, 4u})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    if (hour > 23 || minute > 59) return std::nullopt;
    return hour * 60 + minute;
}

} // namespace

const Alias* Config::alias(std::string_view name) const {
    for (const Alias& alias : aliases)
        if (alias.name == name) return &alias;
    return nullptr;
}

Config PARSE_CONFIG(std::string_view text, const std::string& file) {
    Config config;
    config.file = file;
    int line_number = 0;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = text.find('\n', from);
        const std::string_view raw =
            text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        from = end == std::string_view::npos ? text.size() + 1 : end + 1;
        ++line_number;
        const std::string where = file + ":" + std::to_string(line_number) + ": ";
        const std::string_view line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) throw USAGE_ERROR(where + "expected 'key = value'");
        const std::string key(trim(line.substr(0, equals)));
        const std::string value(trim(line.substr(equals + 1)));
        if (!well_formed_key(key))
            throw USAGE_ERROR(where + "'" + key +
                              "' is not a key (a letter, then letters, digits, _ or -)");
        if (value.empty()) throw USAGE_ERROR(where + "'" + key + "' has no value");
        try {
            if (key == "device") {
                config.device = value;
            } else if (key == "location") {
                const auto comma = value.find(',');
                const auto lat = comma == std::string::npos
                                     ? std::nullopt
                                     : decimal(std::string_view(value).substr(0, comma));
                const auto lon = comma == std::string::npos
                                     ? std::nullopt
                                     : decimal(std::string_view(value).substr(comma + 1));
                if (!lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180)
                    throw USAGE_ERROR("location '" + value +
                                      "': expected LATITUDE, LONGITUDE in degrees (52.37, 4.89)");
                config.location = Location{*lat, *lon};
            } else if (key == "mqtt_user") {
                config.mqtt_user = value;
            } else if (key == "mqtt_password") {
                config.mqtt_password = value;
            } else if (key == "mqtt_ca") {
                config.mqtt_ca = value;
            } else if (key == "name") {
                // It names files and topics: nothing that could be a path or a wildcard.
                if (value.size() > 32 || !std::all_of(value.begin(), value.end(), [](char c) {
                        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
                    }))
                    throw USAGE_ERROR(where + "name '" + value +
                                      "': letters, digits, - and _ only (at most 32)");
                config.name = value;
            } else if (key == "verify_at") {
                const auto time = value == "off" ? std::nullopt : hour_minute(value);
                if (value != "off" && !time)
                    throw USAGE_ERROR(where + "verify_at '" + value +
                                      "': expected HH:MM (04:10) or off");
                config.verify_at = time;
            } else if (key == "clock") {
                if (value != "keep" && value != "off")
                    throw USAGE_ERROR(where + "clock '" + value + "': expected keep or off");
                config.keep_clock = value == "keep";
            } else if (key == "schedule") {
                config.schedule = value;
            } else {
                // An alias: UNITS, then perhaps a kind word.
                const auto space = value.find_first_of(" \t");
                const std::string units = value.substr(0, space);
                const std::string kind =
                    space == std::string::npos ? "" : std::string(trim(value.substr(space)));
                const auto target = PARSE_TARGET(units);
                if (!target) {
                    config.other.push_back({key, value, line_number});
                    continue;
                }
                if (PARSE_TARGET(key))
                    throw USAGE_ERROR("alias '" + key + "' would hide the units of that name");
                if (config.alias(key) != nullptr)
                    throw USAGE_ERROR("alias '" + key + "' is defined twice");
                Alias alias{key, target->housecode, target->units, UnitKind::UNSPECIFIED,
                            line_number};
                if (kind == "lamp")
                    alias.kind = UnitKind::LAMP;
                else if (kind == "appliance")
                    alias.kind = UnitKind::APPLIANCE;
                else if (!kind.empty())
                    throw USAGE_ERROR("alias '" + key + "': '" + kind +
                                      "' is not a kind (lamp or appliance)");
                config.aliases.push_back(alias);
            }
        } catch (const ToolError& bad) {
            // Argument errors from the units reader, placed in the file.
            if (std::string_view(bad.what()).starts_with(file + ":")) throw;
            throw USAGE_ERROR(where + bad.what());
        }
    }
    return config;
}

std::string DEFAULT_CONFIG_PATH(const std::function<const char*(const char*)>& env) {
    const char* config_home = env("XDG_CONFIG_HOME");
    // Relative XDG paths are to be ignored.
    if (config_home != nullptr && config_home[0] == '/')
        return std::string(config_home) + "/halvo/cp290.conf";
    const char* home = env("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/halvo/cp290.conf";
    return {};
}

Config LOAD_CONFIG(const std::string& path, bool must_exist,
                   const std::function<std::string(const std::string&)>& secret_problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ignored;
        if (!must_exist && !std::filesystem::exists(path, ignored)) return {};
        throw USAGE_ERROR("cannot read the config file " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw USAGE_ERROR("cannot read the config file " + path);
    Config config = PARSE_CONFIG(text.str(), path);
    if (!config.mqtt_password.empty()) {
        const std::string problem = secret_problem(path);
        if (!problem.empty()) throw USAGE_ERROR(problem);
    }
    return config;
}

} // namespace halvo::tool
