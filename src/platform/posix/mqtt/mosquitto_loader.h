// libmosquitto opened at run time (dlopen) by its soname, for the Home Assistant bridge alone.
#pragma once

#include "platform/posix/mqtt/mosquitto_functions.h"

namespace halvo::posix {

// A MosquittoLoader: opens MOSQUITTO_LIBRARY on the first call, resolves the table and runs
// mosquitto_lib_init(); the library stays loaded until the process ends. Null with the dynamic
// loader's reason (or the function missing) in `error`, then and on every later call.
const MosquittoFunctions* load_mosquitto(std::string& error);

} // namespace halvo::posix
