/*
 * Keeps one libmosquitto client connected to a broker, stepped by service() from the owner's loop.
 * After start() has made the client, service() begins an attempt when one is due, collects its
 * outcome, then runs the client's loop, whose callbacks record what happened and pass events on.
 * attempt_ is set while a thread has the client, opened_ once a connect is under way, up_ once the
 * broker has accepted. A failure found on the way ends in lost(), which resets the state and sets
 * the time of the next attempt.
 */
#include "tool/mqtt/connection.h"

#include "tool/serve/log_priority.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace halvo::mqtt {

namespace {

std::string address_text(const BrokerAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (address.tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + address.host + "]" : address.host) +
           ":" + std::to_string(address.port);
}

// The broker's refusal of a connection (its CONNACK code), in the daemon's words.
std::string refusal_words(int rc, const char* library_text) {
    switch (rc) {
    case 1: return "it does not take MQTT 3.1.1";
    case 2: return "it refused the client id";
    case 3: return "it is unavailable";
    case 4:
        return "the user name or password is wrong (mqtt_user, mqtt_password in the config file)";
    case 5: return "not authorised (mqtt_user, mqtt_password in the config file)";
    default: break;
    }
    std::string text = library_text != nullptr ? library_text : "";
    while (!text.empty() && text.back() == '.') text.pop_back(); // the sentence goes on
    return text.empty() ? "code " + std::to_string(rc) : text;
}

} // namespace

// What an attempt's thread hands back. The thread has the client until `done`; if the connection
// was destroyed meanwhile (`abandoned`) the thread destroys the client.
struct Connection::Attempt {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    int rc = MOSQ_ERR_SUCCESS;
    std::string lookup_error; // the name was not found
};

Connection::Connection(ConnectionOptions options, ConnectionEvents& events,
                       const MosquittoFunctions& library)
    : options_(std::move(options)), events_(events), lib_(library) {}

std::string Connection::where() const {
    return address_text(options_.address);
}

Connection::~Connection() {
    if (attempt_) {
        // done and abandoned are tested and set under one lock, here and on the thread, so one
        // side destroys the client: the thread if it finishes after this point, the destructor if
        // it had finished before.
        const std::lock_guard lock(attempt_->mutex);
        if (!attempt_->done) {
            attempt_->abandoned = true; // its thread destroys the client
            return;
        }
    }
    if (mosq_) lib_.destroy(mosq_);
}

bool Connection::start(std::string& error) {
    // A null id lets the library choose one, which it accepts only together with a clean session
    // (true). The pointer given here comes back as self in the callbacks, so the object must stay
    // at its address.
    mosq_ = lib_.create(nullptr, true, this);
    if (!mosq_) {
        error = "the MQTT client could not be made (out of memory)";
        return false;
    }
    lib_.int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    lib_.connect_callback_set(mosq_, &Connection::on_connect);
    lib_.disconnect_callback_set(mosq_, &Connection::on_disconnect);
    lib_.message_callback_set(mosq_, &Connection::on_message);
    lib_.publish_callback_set(mosq_, &Connection::on_publish);
    lib_.subscribe_callback_set(mosq_, &Connection::on_subscribe);
    // Will, login and TLS are set before the first connect, which uses them. When one is refused,
    // start() returns with mosq_ still set and the destructor frees it.
    if (!options_.will_topic.empty() &&
        lib_.will_set(mosq_, options_.will_topic.c_str(),
                      static_cast<int>(options_.will_payload.size()), options_.will_payload.data(),
                      1, true) != MOSQ_ERR_SUCCESS) {
        error = "the last will on " + options_.will_topic + " was refused";
        return false;
    }
    if (!options_.user.empty() &&
        lib_.username_pw_set(mosq_, options_.user.c_str(),
                             options_.password.empty() ? nullptr : options_.password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        error = "the MQTT user name was refused";
        return false;
    }
    if (options_.address.tls) {
        if (options_.ca_file.empty()) {
            error = where() + " needs mqtt_ca = FILE in the config file (the CA "
                              "that signed the broker's certificate)";
            return false;
        }
        // The broker's certificate and host name are checked; there is no way to turn that off.
        if (lib_.tls_set(mosq_, options_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr) !=
            MOSQ_ERR_SUCCESS) {
            error = "mqtt_ca: cannot read the CA file " + options_.ca_file;
            return false;
        }
    }
    next_attempt_ms_ = 0;
    return true;
}

void Connection::attempt(std::int64_t now_ms) {
    refusal_.clear();
    login_refused_ = false;
    dropped_ = false;
    auto job = std::make_shared<Attempt>();
    const HostResolver resolve = options_.resolve ? options_.resolve : posix::resolve_host;
    try {
        // The thread gets copies of the address and the resolver and a pointer to the library
        // table, but not this object, which may be destroyed while the lookup runs.
        std::thread([job, resolve, mosq = mosq_, lib = &lib_, address = options_.address,
                     keepalive = options_.keepalive_seconds] {
            const HostAddresses found = resolve(address.host, address.port);
            int rc = MOSQ_ERR_ERRNO;
            if (found.error.empty()) {
                if (address.tls) {
                    rc = lib->connect_async(mosq, address.host.c_str(), address.port, keepalive);
                } else {
                    for (const std::string& numeric : found.numeric) {
                        rc = lib->connect_async(mosq, numeric.c_str(), address.port, keepalive);
                        if (rc == MOSQ_ERR_SUCCESS) break;
                    }
                }
            }
            bool abandoned = false;
            {
                // The outcome is stored and abandoned is read in one locked step. If abandoned
                // were read before done was set, the destructor could run in between and neither
                // side would destroy the client.
                const std::lock_guard lock(job->mutex);
                job->done = true;
                job->rc = rc;
                job->lookup_error = found.error;
                abandoned = job->abandoned;
            }
            job->finished.notify_all();
            if (abandoned) lib->destroy(mosq);
        }).detach();
    } catch (const std::system_error&) {
        lost(now_ms, "cannot start a thread for the connection");
        return;
    }
    attempt_ = std::move(job);
}

// Takes the attempt's outcome once its thread is done, waiting at most `timeout_ms` for it.
void Connection::attempt_done(std::int64_t now_ms, int timeout_ms) {
    int rc = MOSQ_ERR_SUCCESS;
    std::string lookup_error;
    {
        // A timeout of 0 or less is a single look at done. If the thread is still busy, attempt_
        // stays set and the next service() asks again.
        std::unique_lock lock(attempt_->mutex);
        if (!attempt_->finished.wait_for(lock, std::chrono::milliseconds(std::max(timeout_ms, 0)),
                                         [&] { return attempt_->done; }))
            return;
        rc = attempt_->rc;
        lookup_error = attempt_->lookup_error;
    }
    // Takes the client back from the thread. The lock is released first, because this may free the
    // Attempt together with its mutex.
    attempt_.reset();
    if (!lookup_error.empty()) {
        lost(now_ms, "cannot look up " + options_.address.host + " (" + lookup_error + ")");
        return;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(now_ms, rc == MOSQ_ERR_ERRNO ? "cannot connect" : lib_.strerror(rc));
        return;
    }
    opened_ = true;
}

// Puts the connection back to waiting, whether an attempt failed or an open connection broke. The
// value of up_ on entry tells the two apart and decides whether broker_lost() is called.
void Connection::lost(std::int64_t now_ms, std::string_view why) {
    const bool was_up = up_;
    up_ = false;
    opened_ = false;
    in_flight_ = 0;
    if (mosq_) lib_.disconnect(mosq_);
    // attempts_ is passed before it is raised, so the first failure after a success counts as 0. A
    // refused login lifts a shorter delay to 60000 ms, logged as 60 s.
    std::int64_t delay = RECONNECT_DELAY_MS(attempts_++);
    if (login_refused_) delay = std::max(delay, LOGIN_RETRY_MS);
    next_attempt_ms_ = now_ms + delay;
    std::string reason(why);
    while (!reason.empty() && reason.back() == '.') reason.pop_back(); // the library's sentences
    trouble_ = reason;
    events_.log(std::string(serve::LOG_WARNING) + "mqtt: " + where() + ": " + reason +
                "; trying again in " + std::to_string(delay / 1000) + " s");
    if (was_up) events_.broker_lost();
}

void Connection::service(std::int64_t now_ms, int timeout_ms) {
    if (!mosq_) return;
    if (!opened_ && !attempt_) {
        if (now_ms < next_attempt_ms_) return;
        attempt(now_ms);
    }
    if (attempt_) {
        attempt_done(now_ms, timeout_ms);
        if (!opened_) return;
        timeout_ms = 0; // what time there was went to the attempt
    }
    // The client reads one packet a call: go on while the last call found one, so that a burst
    // is handled whole before the daemon's next turn takes what it asked for.
    constexpr int most_calls = 1000;
    int rc = MOSQ_ERR_SUCCESS;
    // The callbacks raise handled_, so an unchanged count ends the loop: with three messages
    // waiting and no more arriving, three calls raise it and the fourth stops. Only the first call
    // may wait, and the limit of 1000 gives control back to the owner under a steady stream.
    for (int call = 0; call < most_calls; ++call) {
        const int before = handled_;
        rc = lib_.loop(mosq_, call == 0 ? timeout_ms : 0, 1);
        if (rc != MOSQ_ERR_SUCCESS || handled_ == before || !refusal_.empty() || dropped_) break;
    }
    // The refusal goes first: a broker that refuses also closes the connection, and the checks
    // below would put a general reason in place of its own.
    if (!refusal_.empty()) {
        lost(now_ms, refusal_);
    } else if (rc != MOSQ_ERR_SUCCESS || dropped_ || lib_.socket(mosq_) < 0) {
        lost(now_ms, up_                                              ? "the connection was lost"
                     : rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_SUCCESS ? "cannot connect"
                                                                      : lib_.strerror(rc));
    }
}

int Connection::socket() const {
    return mosq_ && opened_ ? lib_.socket(mosq_) : -1;
}

bool Connection::wants_write() const {
    return mosq_ && opened_ && lib_.want_write(mosq_);
}

int Connection::due_in_ms(std::int64_t now_ms) const {
    // Open: the keepalive and the retries of unacknowledged messages want a look each second.
    // An attempt on its thread: a look every few milliseconds for its outcome.
    constexpr int open_ms = 1000, idle_ms = 60'000, attempt_ms = 20;
    if (!mosq_) return idle_ms;
    if (attempt_) return attempt_ms;
    if (opened_) return open_ms;
    // With the next attempt at 30000 and now at 28500 the loop may sleep 1500 ms; a time already
    // past gives 0 and a far one is cut to 60000.
    const std::int64_t wait = next_attempt_ms_ - now_ms;
    return wait <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(wait, idle_ms));
}

bool Connection::publish(const std::string& topic, std::string_view payload, bool retain, int* id) {
    if (!up_) return false;
    const int rc = lib_.publish(mosq_, id, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), 1, retain);
    if (rc == MOSQ_ERR_SUCCESS) ++in_flight_;
    return rc == MOSQ_ERR_SUCCESS;
}

bool Connection::subscribe(const std::string& topic) {
    if (!up_ || lib_.subscribe(mosq_, nullptr, topic.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
    ++in_flight_;
    return true;
}

// The end is announced here because a broker discards the will on an orderly disconnect. A later
// service() would start a new attempt, since opened_ is false again.
void Connection::stop(std::string_view payload, int wait_ms) {
    if (!mosq_ || !opened_) return;
    if (up_ && !options_.will_topic.empty()) publish(options_.will_topic, payload, true);
    constexpr int step_ms = 10;
    // Each turn counts as 10 ms however soon loop() returns, so a wait_ms of 500 allows at most 50
    // turns. Callbacks still run in them and lower in_flight_.
    for (int waited = 0; up_ && in_flight_ > 0 && waited < wait_ms; waited += step_ms)
        if (lib_.loop(mosq_, step_ms, 1) != MOSQ_ERR_SUCCESS) break;
    lib_.disconnect(mosq_);
    lib_.loop(mosq_, step_ms, 1);
    up_ = false;
    opened_ = false;
}

void Connection::on_connect(mosquitto*, void* self, int rc) {
    auto& c = *static_cast<Connection*>(self);
    ++c.handled_;
    // MQTT 3.1.1's CONNACK: 4 a bad user name or password, 5 not authorised.
    constexpr int bad_login = 4, not_authorised = 5;
    if (rc == bad_login || rc == not_authorised) {
        c.login_refused_ = true;
        std::string reason = c.lib_.connack_string(rc);
        if (reason.ends_with('.')) reason.pop_back();
        // Kept for service(), which calls lost() once loop() has returned, so the client is not
        // disconnected from inside its own callback.
        c.refusal_ = "the broker refused the login (" + reason + "): " +
                     (c.options_.user.empty() ? "no user was given; set "
                                              : "check the user and password, ") +
                     c.options_.login_source;
        return;
    }
    if (rc != 0) {
        c.refusal_ =
            "the broker refused the connection: " + refusal_words(rc, c.lib_.connack_string(rc));
        return;
    }
    // up_ is set and in_flight_ cleared before broker_connected(): publish() and subscribe()
    // return false while up_ is false, and what the handler sends must stay counted.
    c.up_ = true;
    c.trouble_.clear();
    c.attempts_ = 0;
    c.in_flight_ = 0;
    c.events_.log("mqtt: connected to " + c.where());
    c.events_.broker_connected();
}

void Connection::on_disconnect(mosquitto*, void* self, int rc) {
    ++static_cast<Connection*>(self)->handled_;
    if (rc != 0) static_cast<Connection*>(self)->dropped_ = true;
}

void Connection::on_message(mosquitto*, void* self, const mosquitto_message* message) {
    auto& c = *static_cast<Connection*>(self);
    ++c.handled_;
    // The library frees the message after the callback, so both views end with this call and a
    // handler must copy what it keeps. A null payload becomes an empty view.
    c.events_.broker_message(message->topic,
                             std::string_view(static_cast<const char*>(message->payload),
                                              message->payload ? message->payloadlen : 0));
}

void Connection::on_publish(mosquitto*, void* self, int mid) {
    auto& c = *static_cast<Connection*>(self);
    ++c.handled_;
    // The count restarts at each connection, so an acknowledgement for a message of an earlier one
    // must not take it below zero.
    if (c.in_flight_ > 0) --c.in_flight_;
    c.events_.broker_acknowledged(mid);
}

void Connection::on_subscribe(mosquitto*, void* self, int, int, const int*) {
    auto& c = *static_cast<Connection*>(self);
    ++c.handled_;
    if (c.in_flight_ > 0) --c.in_flight_;
}

} // namespace halvo::mqtt
