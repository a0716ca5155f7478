/*
 * Works out the default paths of the state files from the environment. A systemd state directory
 * comes first, then the XDG state folder, then the home directory. The code only builds strings
 * and creates no folders.
 */
#include "platform/posix/files/state_paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace halvo::posix {

std::string unit_directory(const char* variable) {
    const char* value = std::getenv(variable);
    // An unset, empty or relative value counts as no directory.
    if (value == nullptr || value[0] != '/') return {};
    const std::string all = value;
    // With "/a:/b" this gives "/a"; without a colon, find returns npos and substr takes the whole
    // value.
    return all.substr(0, all.find(':'));
}

std::string default_sim_state(std::string& error) {
    // The daemon as a system service: the folder its unit made (/var/lib/halvo).
    const std::string unit_state = unit_directory("STATE_DIRECTORY");
    if (!unit_state.empty()) return unit_state + "/cp290.state";
    std::string base;
    const char* state_home = std::getenv("XDG_STATE_HOME");
    // A relative XDG path is to be ignored, as the base directory rules say.
    if (state_home != nullptr && state_home[0] == '/') {
        base = state_home;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            // Without a usable HOME, the password database is asked for the real user's home
            // directory.
            const passwd* entry = getpwuid(getuid());
            home = entry != nullptr ? entry->pw_dir : nullptr;
        }
        if (home == nullptr || home[0] != '/') {
            error = "no home directory for the simulated CP-290's memory; give --sim-state FILE";
            return {};
        }
        base = std::string(home) + "/.local/state";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/halvo/cp290.state";
}

std::string default_states_path(std::string& error, const std::string& name) {
    std::string path = default_sim_state(error);
    if (path.empty()) return path;
    // Keeps the folder with its slash and swaps the file name: "/x/cp290.state" becomes
    // "/x/cp290.units". The path from default_sim_state has a slash, so rfind finds one.
    return path.substr(0, path.rfind('/') + 1) +
           (name.empty() ? "cp290.units" : "cp290-" + name + ".units");
}

} // namespace halvo::posix
