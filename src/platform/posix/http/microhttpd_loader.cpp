/*
 * Opens the HTTP library by soname and fills a table with the addresses of its functions. One
 * routine makes a single attempt, looking up symbol after symbol. The other makes that attempt
 * once per process and keeps the outcome, table or error text, for later callers.
 */
#include "platform/posix/http/microhttpd_loader.h"

#include <dlfcn.h>

namespace halvo::posix {

namespace {

// Function is deduced from the slot, so the cast takes the type the library's header declares;
// nothing checks that `name` belongs to that slot.
template <typename Function>
bool resolve(void* library, const char* soname, const char* name, Function& slot,
             std::string& error) {
    void* address = ::dlsym(library, name);
    if (address == nullptr) {
        error = std::string(soname) + " has no " + name;
        return false;
    }
    slot = reinterpret_cast<Function>(address);
    return true;
}

struct Loaded {
    MicrohttpdFunctions table{};
    std::string error; // empty: loaded
};

} // namespace

const MicrohttpdFunctions* load_microhttpd_from(const char* soname, MicrohttpdFunctions& t,
                                                std::string& error) {
    // RTLD_NOW makes undefined functions fail here instead of at a later call.
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        error = why != nullptr ? why : std::string("cannot open ") + soname;
        return nullptr;
    }
    const char* n = soname;
    std::string& e = error;
    // && stops at the first missing symbol, so the error names that one, as in
    // "libmicrohttpd.so.12 has no MHD_run".
    const bool all =
        resolve(library, n, "MHD_start_daemon", t.start_daemon, e) &&
        resolve(library, n, "MHD_stop_daemon", t.stop_daemon, e) &&
        resolve(library, n, "MHD_get_daemon_info", t.get_daemon_info, e) &&
        resolve(library, n, "MHD_get_timeout", t.get_timeout, e) &&
        resolve(library, n, "MHD_run", t.run, e) &&
        resolve(library, n, "MHD_get_connection_values", t.get_connection_values, e) &&
        resolve(library, n, "MHD_get_connection_info", t.get_connection_info, e) &&
        resolve(library, n, "MHD_suspend_connection", t.suspend_connection, e) &&
        resolve(library, n, "MHD_resume_connection", t.resume_connection, e) &&
        resolve(library, n, "MHD_create_response_from_callback", t.create_response_from_callback,
                e) &&
        resolve(library, n, "MHD_create_response_from_buffer", t.create_response_from_buffer, e) &&
        resolve(library, n, "MHD_add_response_header", t.add_response_header, e) &&
        resolve(library, n, "MHD_queue_response", t.queue_response, e) &&
        resolve(library, n, "MHD_destroy_response", t.destroy_response, e);
    // Slots filled before the miss point into the library closed here, so `t` must not be used
    // after a null return.
    if (!all) {
        ::dlclose(library);
        return nullptr;
    }
    // The handle is not kept: nothing closes the library after success, which keeps the table's
    // pointers valid.
    return &t;
}

const MicrohttpdFunctions* load_microhttpd(std::string& error) {
    static const Loaded loaded = [] {
        Loaded l;
        // An empty error means success below, so a failure without text gets one here; otherwise
        // an incomplete table would be handed out.
        if (load_microhttpd_from(MICROHTTPD_LIBRARY, l.table, l.error) == nullptr &&
            l.error.empty())
            l.error = std::string("cannot open ") + MICROHTTPD_LIBRARY;
        return l;
    }();
    if (!loaded.error.empty()) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.table;
}

} // namespace halvo::posix
