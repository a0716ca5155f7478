// libmicrohttpd opened at run time (dlopen) by its soname, for the daemon's page alone, so that
// no other run of cp290 maps it or the TLS libraries it pulls in (GnuTLS and what GnuTLS needs).
// The page's server (http_server.h) calls through the table.
#pragma once

#include <microhttpd.h>

#include <string>

namespace halvo::posix {

// What is opened, and the Debian package that holds it.
inline constexpr const char* MICROHTTPD_LIBRARY = "libmicrohttpd.so.12";
inline constexpr const char* MICROHTTPD_PACKAGE = "libmicrohttpd12";

// Every function set.
struct MicrohttpdFunctions {
    decltype(&::MHD_start_daemon) start_daemon;
    decltype(&::MHD_stop_daemon) stop_daemon;
    decltype(&::MHD_get_daemon_info) get_daemon_info;
    decltype(&::MHD_get_timeout) get_timeout;
    decltype(&::MHD_run) run;
    decltype(&::MHD_get_connection_values) get_connection_values;
    decltype(&::MHD_get_connection_info) get_connection_info;
    decltype(&::MHD_suspend_connection) suspend_connection;
    decltype(&::MHD_resume_connection) resume_connection;
    decltype(&::MHD_create_response_from_callback) create_response_from_callback;
    decltype(&::MHD_create_response_from_buffer) create_response_from_buffer;
    decltype(&::MHD_add_response_header) add_response_header;
    decltype(&::MHD_queue_response) queue_response;
    decltype(&::MHD_destroy_response) destroy_response;
};

// Opens MICROHTTPD_LIBRARY on the first call and resolves the table; the library stays loaded
// until the process ends, and later calls give the same table (or the same error). Null with
// the dynamic loader's reason (or the function missing) in `error`.
const MicrohttpdFunctions* load_microhttpd(std::string& error);
// The same from the library named `soname`, opened afresh: for a check that a missing library
// is reported.
const MicrohttpdFunctions* load_microhttpd_from(const char* soname, MicrohttpdFunctions& table,
                                                std::string& error);

} // namespace halvo::posix
