/*
 * Opens the MQTT client library once per process, resolves its functions into a table and
 * initialises it before anyone gets the table. The outcome, good or bad, is kept in a static, so a
 * failed load is not tried again and a caller's pointer stays valid. The error text doubles as the
 * success flag: each failing path must leave it non-empty.
 */
#include "platform/posix/mqtt/mosquitto_loader.h"

#include <dlfcn.h>

namespace halvo::posix {

namespace {

struct Loaded {
    MosquittoFunctions table{};
    std::string error; // empty: loaded
};

// The slot's type decides the cast; only the name string ties a symbol to its slot, so the two
// must be kept in step by hand.
template <typename Function>
bool resolve(void* library, const char* name, Function& slot, std::string& error) {
    void* address = ::dlsym(library, name);
    if (address == nullptr) {
        error = std::string(MOSQUITTO_LIBRARY) + " has no " + name;
        return false;
    }
    slot = reinterpret_cast<Function>(address);
    return true;
}

Loaded load() {
    Loaded loaded;
    void* library = ::dlopen(MOSQUITTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        // dlerror() can return null, which must not reach the std::string assignment.
        loaded.error = why != nullptr ? why : std::string("cannot open ") + MOSQUITTO_LIBRARY;
        return loaded;
    }
    MosquittoFunctions& t = loaded.table;
    // Needed only during loading, so it stays a local and is not part of the table.
    decltype(&::mosquitto_lib_init) lib_init = nullptr;
    std::string& e = loaded.error;
    // Stops at the first missing symbol, whose name is then the error reported.
    const bool all =
        resolve(library, "mosquitto_lib_init", lib_init, e) &&
        resolve(library, "mosquitto_new", t.create, e) &&
        resolve(library, "mosquitto_destroy", t.destroy, e) &&
        resolve(library, "mosquitto_int_option", t.int_option, e) &&
        resolve(library, "mosquitto_connect_callback_set", t.connect_callback_set, e) &&
        resolve(library, "mosquitto_disconnect_callback_set", t.disconnect_callback_set, e) &&
        resolve(library, "mosquitto_message_callback_set", t.message_callback_set, e) &&
        resolve(library, "mosquitto_publish_callback_set", t.publish_callback_set, e) &&
        resolve(library, "mosquitto_subscribe_callback_set", t.subscribe_callback_set, e) &&
        resolve(library, "mosquitto_will_set", t.will_set, e) &&
        resolve(library, "mosquitto_username_pw_set", t.username_pw_set, e) &&
        resolve(library, "mosquitto_tls_set", t.tls_set, e) &&
        resolve(library, "mosquitto_connect_async", t.connect_async, e) &&
        resolve(library, "mosquitto_disconnect", t.disconnect, e) &&
        resolve(library, "mosquitto_loop", t.loop, e) &&
        resolve(library, "mosquitto_socket", t.socket, e) &&
        resolve(library, "mosquitto_want_write", t.want_write, e) &&
        resolve(library, "mosquitto_publish", t.publish, e) &&
        resolve(library, "mosquitto_subscribe", t.subscribe, e) &&
        resolve(library, "mosquitto_strerror", t.strerror, e) &&
        resolve(library, "mosquitto_connack_string", t.connack_string, e);
    if (!all) {
        ::dlclose(library);
        return loaded;
    }
    // Runs after every lookup has succeeded, so a library that lacks a function is closed without
    // having been initialised.
    lib_init();
    return loaded;
}

} // namespace

const MosquittoFunctions* load_mosquitto(std::string& error) {
    // Initialising a local static is thread-safe: callers arriving together wait for the one load.
    static const Loaded loaded = load();
    if (!loaded.error.empty()) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.table;
}

} // namespace halvo::posix
