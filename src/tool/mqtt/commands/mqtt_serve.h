// `cp290 serve --mqtt URL`: the Home Assistant bridge as a part of the daemon. The units are the
// config file's aliases of one unit with a kind (`porch = A3 lamp`); the broker's user, password
// and CA come from the config file only (mqtt_user, mqtt_password, mqtt_ca). The entities
// announced are remembered in $XDG_STATE_HOME/halvo/mqtt-announced.
//
// libmosquitto is loaded by `load` when the bridge starts, and only then: without it, `serve
// --mqtt` stops at once (exit 2) naming the library and its Debian package.
#pragma once

#include "platform/posix/mqtt/mosquitto_functions.h"
#include "tool/serve/commands/serve_commands.h"

namespace halvo::tool {

ServeExtension MQTT_SERVE_EXTENSION(MosquittoLoader load);

} // namespace halvo::tool
