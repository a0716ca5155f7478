// Where the programs keep their state: the folders a systemd unit made for the daemon
// ($STATE_DIRECTORY, $RUNTIME_DIRECTORY, $CONFIGURATION_DIRECTORY), else the user's XDG folders.
#pragma once

#include <string>

namespace halvo::posix {

// The first folder of a systemd directory variable ("STATE_DIRECTORY", "RUNTIME_DIRECTORY",
// "CONFIGURATION_DIRECTORY"), or empty when the unit sets none (it may list several, with ':').
// Outside systemd it is empty.
std::string unit_directory(const char* variable);

// The state file every front end uses by default, so that they share one simulated device:
// $STATE_DIRECTORY/cp290.state (the daemon as a system service: /var/lib/halvo), else
// $XDG_STATE_HOME/halvo/cp290.state, else ~/.local/state/halvo/cp290.state. Empty with the
// reason in `error` when there is no home to put it in. Its folders may be made.
std::string default_sim_state(std::string& error);

// The daemon's unit states, beside the simulated device's memory: cp290.units, or
// `cp290-upstairs.units` for an interface named upstairs. Empty with the reason when there is
// no home.
std::string default_states_path(std::string& error, const std::string& name = {});

} // namespace halvo::posix
