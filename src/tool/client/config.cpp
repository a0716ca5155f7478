/*
 * Turns the text of a config file into a Config, picks the default path of that file and decides
 * what a missing or unreadable one means. PARSE_CONFIG goes line by line: it trims, splits at the
 * first '=', unquotes the value and stores it by key, and a key it does not know is tried as an
 * alias. Scene lines are set aside and resolved after the last line, because their units may name
 * aliases defined further down. Errors are thrown with the file and line in front, while repeated
 * known keys and unknown keys only add warnings. LOAD_CONFIG opens nothing itself; its caller
 * hands in the outcome of the read.
 */
#include "tool/client/config.h"

#include "tool/client/error.h"
#include "tool/client/units.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

namespace halvo::tool {

namespace {

// The \r is here so that lines ending in CR LF lose it when trimmed. blank() tests for the same
// three characters and has to change along with this list.
constexpr const char* BLANKS = " \t\r";
// Keys are matched in exactly this case. Each one also needs its branch in PARSE_CONFIG, or it
// would be tried as an alias there; a branch whose key is not listed here would get no warning
// when repeated and no spelling hint.
constexpr const char* KEYS[] = {"device",    "location",   "mqtt_user", "mqtt_password",
                                "mqtt_ca",   "name",       "http",      "http_password",
                                "http_cert", "http_key",   "verify_at", "clock",
                                "schedule",  "power_loss", "catch_up"};

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can be.
char folded(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The result is a view into the argument's characters, so it must not outlive them. Text of blanks
// alone gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(BLANKS);
    return text.substr(first, last - first + 1);
}

bool well_formed_name(std::string_view key) {
    // The empty test comes first, as key[0] is read right after it. It also refuses a bare
    // "scene.", whose name part is empty.
    if (key.empty() || !std::isalpha(static_cast<unsigned char>(key[0]))) return false;
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

constexpr std::string_view SCENE_PREFIX = "scene.";

std::string lower_of(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A key, or `scene.NAME` with NAME a key's form.
bool well_formed_key(std::string_view key) {
    // Only the prefix may hold a dot: the rest goes through well_formed_name(), so "scene.a.b" is
    // refused.
    if (key.starts_with(SCENE_PREFIX)) return well_formed_name(key.substr(SCENE_PREFIX.size()));
    return well_formed_name(key);
}

// A scene's steps, once every alias of the file is known. `where` places the errors.
Scene scene_of(const std::string& name, const std::string& value, int line, const Config& config,
               const std::string& where) {
    Scene scene{name, {}, line};
    std::size_t from = 0;
    int number = 0;
    // The test is <= so that the text after the last ';' is a step even when it is empty. For
    // "wait 5s;" (8 characters) the ';' is at 7, from becomes 8, and the loop runs again for an
    // empty step 2, which is refused below. Without any ';' left, from is set to size + 1 and the
    // loop ends.
    while (from <= value.size()) {
        const std::size_t semicolon = value.find(';', from);
        const std::string_view raw = std::string_view(value).substr(
            from, semicolon == std::string::npos ? std::string::npos : semicolon - from);
        from = semicolon == std::string::npos ? value.size() + 1 : semicolon + 1;
        ++number;
        std::vector<std::string> words;
        std::string word;
        for (char c : raw) {
            if (blank(c)) {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        if (!word.empty()) words.push_back(word);
        std::string text;
        // The words are joined again with single blanks, so the step's text in errors and in
        // step.text does not depend on how the file spaced it.
        for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
        const std::string step_where = where + "scene '" + name + "', step " +
                                       std::to_string(number) +
                                       (text.empty() ? "" : " '" + text + "'") + ": ";
        if (words.empty())
            throw USAGE_ERROR(step_where + "empty (two ';' in a row, or one at the end)");
        SceneStep step;
        step.text = text;
        if (lower_of(words[0]) == "wait") {
            // The number and its letter must be one word: "wait 5 m" makes three words and is
            // refused like a wait READ_WAIT cannot read.
            const auto ms = words.size() == 2 ? READ_WAIT(words[1]) : std::nullopt;
            if (!ms)
                throw USAGE_ERROR(step_where + "expected wait N with s, m or h, at most 24 h "
                                               "(wait 30s, wait 5m)");
            step.wait_ms = *ms;
            scene.steps.push_back(std::move(step));
            continue;
        }
        // UNITS... on|off|dim LEVEL
        std::size_t units_end = words.size() - 1;
        // For "lamp dim 5" the word before the last is "dim", so units_end becomes 1 and only
        // "lamp" is read as units. "dim 5" has too few words for this branch; its last word is
        // then taken for the function, and "5" is refused.
        if (words.size() >= 3 && lower_of(words[words.size() - 2]) == "dim") {
            step.function = FUNCTION_DIM;
            // PARSE_LEVEL knows nothing of scenes, so its error is caught and thrown again with
            // the scene and step in front. The units below are treated the same way.
            try {
                step.level = PARSE_LEVEL(words.back());
            } catch (const ToolError& bad) {
                throw USAGE_ERROR(step_where + bad.what());
            }
            units_end = words.size() - 2;
        } else {
            const std::string f = lower_of(words.back());
            if (f == "on") {
                step.function = FUNCTION_ON;
            } else if (f == "off") {
                step.function = FUNCTION_OFF;
            } else {
                throw USAGE_ERROR(step_where + "expected UNITS then on, off or dim LEVEL, or "
                                               "wait N");
            }
        }
        // Reached with 0 when the step is a lone "on" or "off".
        if (units_end == 0) throw USAGE_ERROR(step_where + "no units before the function");
        try {
            const std::vector<std::string> units(words.begin(),
                                                 words.begin() + static_cast<long>(units_end));
            // The config is passed so that aliases can be used as units. This is why scenes are
            // built only after the whole file is read.
            for (const Target& t : PARSE_UNITS_LIST(units, &config))
                step.targets.emplace_back(t.housecode, t.units);
        } catch (const ToolError& bad) {
            throw USAGE_ERROR(step_where + bad.what());
        }
        scene.steps.push_back(std::move(step));
    }
    return scene;
}

std::optional<double> decimal(std::string_view text) {
    // std::from_chars does not skip leading blanks, so the number after the comma in "52.37, 4.89"
    // would fail without this trim.
    text = trim(text);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "52.37N" stops at the N and gives none.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// What follows the `=`: up to a comment and without its outer blanks, or what the quotes hold.
std::string value_of(std::string_view rest) {
    // Works on the text after the '=', and returns an empty string when nothing stands there;
    // PARSE_CONFIG turns that into the error.
    const auto start = rest.find_first_not_of(BLANKS);
    if (start == std::string_view::npos) return {};
    rest.remove_prefix(start);
    if (rest.front() != '"') {
        // Without quotes a # starts a comment only after a blank, so "a#b # note" gives "a#b". The
        // search starts at 1 because the character before is looked at; a # in first place is
        // handled after the loop.
        for (std::size_t i = 1; i < rest.size(); ++i)
            if (rest[i] == '#' && blank(rest[i - 1])) return std::string(trim(rest.substr(0, i)));
        return rest.front() == '#' ? std::string() : std::string(trim(rest));
    }
    std::string value;
    std::size_t i = 1;
    for (;; ++i) {
        if (i >= rest.size())
            throw USAGE_ERROR(
                "the value in quotes has no closing \" (a \" inside is written \\\")");
        // An escaped quote never gets here, since the branch below steps over the backslash and
        // the quote is then appended as plain text. What stands between the quotes keeps its outer
        // blanks.
        if (rest[i] == '"') break;
        if (rest[i] == '\\') {
            // The length is tested before rest[i + 1] is read, so a backslash at the very end is
            // refused rather than read past.
            if (i + 1 >= rest.size() || (rest[i + 1] != '"' && rest[i + 1] != '\\'))
                throw USAGE_ERROR("in quotes a \\ starts \\\" or \\\\ only (a \\ is written \\\\)");
            ++i;
        }
        value += rest[i];
    }
    const std::string_view after = trim(rest.substr(i + 1));
    if (!after.empty() && after.front() != '#')
        throw USAGE_ERROR("after the closing \": '" + std::string(after) +
                          "' (only a # comment may follow)");
    return value;
}

// Edits (insert, delete, replace one letter) from one word to the other, case ignored.
std::size_t distance(std::string_view a, std::string_view b) {
    // A single row of the edit-distance table is kept. Before pass i, row[j] is the distance from
    // the first i - 1 letters of a to the first j letters of b; for no letters of a that is j
    // insertions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous pass's value one place to the left. It has to be saved in
        // `above` before row[j] is overwritten, as the next column needs it for the replace case.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are dropping a letter of a, adding one of b, and replacing, which
            // costs nothing when the letters match. "nmae" against "name" comes to 2, by replacing
            // both middle letters.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string unknown_key(const std::string& key) {
    // The first key of KEYS within two edits is suggested, not the nearest one, so the order of
    // KEYS decides between close spellings.
    for (const char* known : KEYS)
        if (distance(key, known) <= 2)
            return "unknown key '" + key + "' ignored; did you mean " + known + "?";
    return "unknown key '" + key + "' ignored (nor is it an alias: its value is not units)";
}

Alias alias_of(const std::string& key, const Target& target, std::string_view kind, int line) {
    // A key that itself reads as units is refused, because a command naming those units would
    // otherwise mean the alias.
    if (PARSE_TARGET(key))
        throw USAGE_ERROR("alias '" + key + "' would hide the units of that name");
    Alias alias{key, target.housecode, target.units, UnitKind::UNSPECIFIED, line};
    // The kind is compared with its case as written, and an empty one leaves UNSPECIFIED. More
    // than one word after the units arrives here as one string and is refused as no kind.
    if (kind == "lamp")
        alias.kind = UnitKind::LAMP;
    else if (kind == "appliance")
        alias.kind = UnitKind::APPLIANCE;
    else if (!kind.empty())
        throw USAGE_ERROR("alias '" + key + "': '" + std::string(kind) +
                          "' is not a kind (lamp or appliance)");
    return alias;
}

// HH:MM, 00:00 to 23:59, as minutes of the day.
std::optional<int> hour_minute(std::string_view text) {
    // The fixed length makes the indexes below valid and requires the leading zero: "4:10" has
    // four characters and gives none.
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    for (std::size_t i : {0u, 1u, 3u, 4u})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // "04:10" gives hour 4 and minute 10, so 250 is returned. "24:00" passes the digit test but is
    // refused by the range test.
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    if (hour > 23 || minute > 59) return std::nullopt;
    return hour * 60 + minute;
}

} // namespace

bool SAME_ALIAS(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal takes b to be at least as long
    // as a.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return folded(x) == folded(y);
           });
}

bool AliasOrder::operator()(std::string_view a, std::string_view b) const {
    // Folds letters just as SAME_ALIAS does, so two names order as equal exactly when SAME_ALIAS
    // holds. If one of them changed alone, a container sorted by this order would disagree with
    // the lookups here.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return folded(x) < folded(y); });
}

const Scene* Config::scene(std::string_view name) const {
    // The pointer returned is into this Config's own list, so it must not outlive the Config. Null
    // means no scene has that name in any case.
    for (const Scene& scene : scenes)
        if (SAME_ALIAS(scene.name, name)) return &scene;
    return nullptr;
}

const Alias* Config::alias(std::string_view name) const {
    // At most one alias can match in a Config from PARSE_CONFIG, which refuses names that differ
    // only in case. The pointer is into this Config's list, as for scene().
    for (const Alias& alias : aliases)
        if (SAME_ALIAS(alias.name, name)) return &alias;
    return nullptr;
}

Config PARSE_CONFIG(std::string_view text, const std::string& file) {
    Config config;
    config.file = file;
    std::map<std::string, int> given; // the line each known key was last given on
    struct SceneLine {
        std::string name, value, where;
        int line;
    };
    std::vector<SceneLine> scene_lines; // read once every alias is known
    int line_number = 0;
    std::size_t from = 0;
    // As with scene steps, <= lets the text after the last newline count as a line, so a file need
    // not end in one. An empty text is one blank line and gives a Config with defaults and the
    // file name.
    while (from <= text.size()) {
        const std::size_t end = text.find('\n', from);
        const std::string_view raw =
            text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        from = end == std::string_view::npos ? text.size() + 1 : end + 1;
        ++line_number;
        const std::string where = file + ":" + std::to_string(line_number) + ": ";
        const std::string_view line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        // Only the first '=' splits the line, so a value may hold more of them without quotes.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) throw USAGE_ERROR(where + "expected 'key = value'");
        const std::string key(trim(line.substr(0, equals)));
        // This check and the one before it stand outside the try, so they put `where` in front
        // themselves.
        if (!well_formed_key(key))
            throw USAGE_ERROR(where + "'" + key +
                              "' is not a key (a letter, then letters, digits, _ or -)");
        try {
            const std::string value = value_of(line.substr(equals + 1));
            // Quotes holding nothing are refused here as well, so no key can be set to an empty
            // value from the file.
            if (value.empty())
                throw USAGE_ERROR("'" + key +
                                  "' has no value (one holding # is written in quotes)");
            if (std::find(std::begin(KEYS), std::end(KEYS), key) != std::end(KEYS)) {
                if (const auto before = given.find(key); before != given.end())
                    config.warnings.push_back(
                        where + "'" + key + "' is given again (also on line " +
                        std::to_string(before->second) + "); this last one is used");
                given[key] = line_number;
            }
            if (key.starts_with(SCENE_PREFIX)) {
                const std::string name = key.substr(SCENE_PREFIX.size());
                for (const SceneLine& before : scene_lines)
                    if (SAME_ALIAS(before.name, name))
                        throw USAGE_ERROR(where + "scene '" + name +
                                          "' is defined twice (also on line " +
                                          std::to_string(before.line) + ")");
                // `where` is stored with the scene because its steps are read after the loop, when
                // the line's own `where` is gone.
                scene_lines.push_back({name, value, where, line_number});
            } else if (key == "device") {
                config.device = value;
            } else if (key == "location") {
                // Split at the first comma, so for "1,2,3" the longitude would be "2,3", which
                // decimal() refuses.
                const auto comma = value.find(',');
                const auto lat = comma == std::string::npos
                                     ? std::nullopt
                                     : decimal(std::string_view(value).substr(0, comma));
                const auto lon = comma == std::string::npos
                                     ? std::nullopt
                                     : decimal(std::string_view(value).substr(comma + 1));
                // Written so that a NaN (from_chars reads "nan") is refused too.
                if (!lat || !lon || !(*lat >= -90 && *lat <= 90) || !(*lon >= -180 && *lon <= 180))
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
            } else if (key == "http") {
                config.http = value;
            } else if (key == "http_password") {
                config.http_password = value;
            } else if (key == "http_cert") {
                config.http_cert = value;
            } else if (key == "http_key") {
                config.http_key = value;
            } else if (key == "verify_at") {
                // "off" and a time that cannot be read both give no value here, so the next test
                // looks at the text again to tell them apart.
                const auto time = value == "off" ? std::nullopt : hour_minute(value);
                if (value != "off" && !time)
                    throw USAGE_ERROR(where + "verify_at '" + value +
                                      "': expected HH:MM (04:10) or off");
                config.verify_at = time;
            } else if (key == "clock") {
                // These words are matched in lower case only, unlike those of a scene step, which
                // are folded first.
                if (value != "keep" && value != "off")
                    throw USAGE_ERROR(where + "clock '" + value + "': expected keep or off");
                config.keep_clock = value == "keep";
            } else if (key == "schedule") {
                config.schedule = value;
            } else if (key == "power_loss") {
                if (value != "restore" && value != "warn")
                    throw USAGE_ERROR(where + "power_loss '" + value +
                                      "': expected restore or warn");
                config.power_loss = value == "warn" ? PowerLoss::WARN : PowerLoss::RESTORE;
            } else if (key == "catch_up") {
                if (value != "on" && value != "off")
                    throw USAGE_ERROR(where + "catch_up '" + value + "': expected on or off");
                config.catch_up = value == "on";
            } else {
                // An alias: UNITS, then perhaps a kind word.
                const auto space = value.find_first_of(" \t");
                // With no blank in the value, space is npos and the whole value is taken as the
                // units.
                const auto target = PARSE_TARGET(value.substr(0, space));
                // A value that is no units means the key is more likely misspelt than an alias, so
                // it is reported and the line skipped. The rest of the file still loads.
                if (!target) {
                    config.warnings.push_back(where + unknown_key(key));
                    continue;
                }
                const Alias alias = alias_of(
                    key, *target, space == std::string::npos ? "" : trim(value.substr(space)),
                    line_number);
                // alias() ignores case, so it finds both an exact repeat and one like "Lamp" after
                // "lamp"; the name test below picks the message.
                if (const Alias* before = config.alias(key)) {
                    const std::string first = std::to_string(before->line);
                    if (before->name == key)
                        throw USAGE_ERROR("alias '" + key + "' is defined twice (also on line " +
                                          first + ")");
                    throw USAGE_ERROR("alias '" + key + "' and '" + before->name + "' on line " +
                                      first + " differ only in case, which aliases ignore");
                }
                config.aliases.push_back(alias);
            }
        } catch (const ToolError& bad) {
            // Argument errors from the units reader, placed in the file.
            if (std::string_view(bad.what()).starts_with(file + ":")) throw;
            // Messages that already start with the file name were rethrown above, so the place is
            // put in front only once.
            throw USAGE_ERROR(where + bad.what());
        }
    }
    // Scenes are built in file order, with every alias now in config. A bad step is therefore
    // reported only if no line of the file failed before it.
    for (const SceneLine& s : scene_lines)
        config.scenes.push_back(scene_of(s.name, s.value, s.line, config, s.where));
    return config;
}

// Tries the three variables in turn and returns the first path that can be formed, without looking
// whether a file is there. Empty means none of them held an absolute path.
std::string DEFAULT_CONFIG_PATH(const std::function<const char*(const char*)>& env) {
    // The daemon as a system service: the folder its unit made (/etc/halvo), the first if several.
    const char* unit_config = env("CONFIGURATION_DIRECTORY");
    if (unit_config != nullptr && unit_config[0] == '/') {
        const std::string first(unit_config);
        // The variable may list several folders parted by colons: "/etc/a:/etc/b" gives
        // "/etc/a/cp290.conf". Without a colon, find() returns npos and substr() keeps it whole.
        return first.substr(0, first.find(':')) + "/cp290.conf";
    }
    const char* config_home = env("XDG_CONFIG_HOME");
    // Relative XDG paths are to be ignored.
    if (config_home != nullptr && config_home[0] == '/')
        return std::string(config_home) + "/halvo/cp290.conf";
    const char* home = env("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/halvo/cp290.conf";
    return {};
}

Config LOAD_CONFIG(const std::string& path, bool must_exist, const ConfigFile& read) {
    // must_exist matters only for MISSING, where a default Config may stand in. A file that is
    // there but cannot be read is an error in either case, so its settings are not silently
    // dropped.
    switch (read.state) {
    case ConfigFile::State::MISSING:
        if (!must_exist) return {};
        throw USAGE_ERROR("cannot read the config file " + path + ": no such file");
    case ConfigFile::State::UNREADABLE:
        throw USAGE_ERROR("cannot read the config file " + path +
                          (read.error.empty() ? "" : ": " + read.error));
    case ConfigFile::State::READ: break;
    }
    Config config = PARSE_CONFIG(read.text, path);
    // This has to wait until the text is parsed, since read.secret_problem counts only when the
    // file holds a password. A file without one loads whatever that field says.
    if ((!config.mqtt_password.empty() || !config.http_password.empty()) &&
        !read.secret_problem.empty())
        throw USAGE_ERROR(read.secret_problem);
    return config;
}

} // namespace halvo::tool
