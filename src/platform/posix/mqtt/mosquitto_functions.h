// The MQTT client library as the Home Assistant bridge uses it: a table of libmosquitto's
// functions, filled when the bridge starts (platform/posix/mqtt/mosquitto_loader.h opens the
// library then), so that no other run of a program maps the library or the TLS libraries it pulls
// in. The bridge's connection calls through the table that its starter hands it.
#pragma once

#include <mosquitto.h>

#include <functional>
#include <string>

namespace halvo {

// What is opened, and the Debian package that holds it.
inline constexpr const char* MOSQUITTO_LIBRARY = "libmosquitto.so.1";
inline constexpr const char* MOSQUITTO_PACKAGE = "libmosquitto1";

// Every function set; mosquitto_lib_init() has run.
struct MosquittoFunctions {
    decltype(&::mosquitto_new) create;
    decltype(&::mosquitto_destroy) destroy;
    decltype(&::mosquitto_int_option) int_option;
    decltype(&::mosquitto_connect_callback_set) connect_callback_set;
    decltype(&::mosquitto_disconnect_callback_set) disconnect_callback_set;
    decltype(&::mosquitto_message_callback_set) message_callback_set;
    decltype(&::mosquitto_publish_callback_set) publish_callback_set;
    decltype(&::mosquitto_subscribe_callback_set) subscribe_callback_set;
    decltype(&::mosquitto_will_set) will_set;
    decltype(&::mosquitto_username_pw_set) username_pw_set;
    decltype(&::mosquitto_tls_set) tls_set;
    decltype(&::mosquitto_connect_async) connect_async;
    decltype(&::mosquitto_disconnect) disconnect;
    decltype(&::mosquitto_loop) loop;
    decltype(&::mosquitto_socket) socket;
    decltype(&::mosquitto_want_write) want_write;
    decltype(&::mosquitto_publish) publish;
    decltype(&::mosquitto_subscribe) subscribe;
    decltype(&::mosquitto_strerror) strerror;
    decltype(&::mosquitto_connack_string) connack_string;
};

// Loads the library (once: later calls give the same table). Null with why in `error` when it
// cannot be opened or lacks a function.
using MosquittoLoader = std::function<const MosquittoFunctions*(std::string& error)>;

} // namespace halvo
