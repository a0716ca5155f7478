// The connection to the broker, through libmosquitto (the table of its functions that the
// bridge's starter loaded): MQTT 3.1.1, a clean session, QoS 1, a
// retained last will, user and password when given, TLS with the broker's certificate checked
// against a CA file. Lost or refused, it tries again after a growing delay (1 s doubling up to
// 30 s) for as long as it runs; a login the broker refused is tried again once a minute, since
// only a changed config file mends it. Call it from one thread: every event happens inside
// service(), the time passed in, in milliseconds of the daemon's clock
// (serve::Clock::monotonic_ms()). An attempt runs on a thread of its own: the broker's name is
// looked up there and the client starts its non-blocking connect there, so a resolver that takes
// seconds never holds the caller's loop; the caller's thread does not touch the client meanwhile.
// (The connect is made to the address found; over TLS the client is handed the name, since it
// checks the broker's certificate against the name it connects to, and looks it up once more,
// on that thread too.)
#pragma once

#include "platform/posix/mqtt/mosquitto_functions.h"
#include "platform/posix/mqtt/resolver.h"
#include "tool/mqtt/policy.h"
#include "tool/mqtt/url.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace halvo::mqtt {

struct ConnectionOptions {
    BrokerAddress address;
    std::string user;     // empty: none
    std::string password; // with user; never logged
    std::string ca_file;  // with address.tls: the CA that signed the broker's certificate
    std::string will_topic;
    std::string will_payload; // retained, QoS 1
    int keepalive_seconds = 30;
    // Where the user and password come from, for the line that says the login was refused.
    std::string login_source = "mqtt_user and mqtt_password in the config file";
    // Looks the broker's name up, on the attempt's own thread; empty: getaddrinfo.
    HostResolver resolve;
};

// How long a refused login waits before it is tried again.
inline constexpr std::int64_t LOGIN_RETRY_MS = 60'000;

class ConnectionEvents {
  public:
    virtual ~ConnectionEvents() = default;
    virtual void broker_connected() = 0; // after the broker accepted us: subscribe and publish
    virtual void broker_lost() = 0;      // after broker_connected(), when the connection broke
    virtual void broker_message(std::string_view topic, std::string_view payload) = 0;
    // The broker has the publish that publish() numbered `id`.
    virtual void broker_acknowledged(int id) { (void)id; }
    virtual void log(std::string_view line) = 0;
};

class Connection {
  public:
    Connection(ConnectionOptions options, ConnectionEvents& events,
               const MosquittoFunctions& library);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // An attempt still on its thread is left to finish there, and its client destroyed there
    // (`library` outlives the connection: the loader's table lives as long as the process).
    // Sets the client up; the first attempt is made by the next service(). False with why in
    // `error` for what no retry can mend (an unreadable CA file, an out-of-memory).
    bool start(std::string& error);
    // Waits up to `timeout_ms` for the network and handles all that has arrived by then (a
    // burst of messages is seen whole, not one a call); starts an attempt when one is due at
    // `now`. Returns at once when no connection is open and none is due; while an attempt is
    // looking the name up or starting its connect, waits for it no longer than `timeout_ms`.
    void service(std::int64_t now_ms, int timeout_ms);
    // When the next attempt is due; meaningful while not connected.
    std::int64_t next_attempt_ms() const { return next_attempt_ms_; }
    bool connected() const { return up_; }
    // Where it connects, as its log lines name it: "mqtt://127.0.0.1:1883".
    std::string where() const;
    // While not connected: why the last attempt failed or the connection broke (empty before
    // the first attempt).
    const std::string& trouble() const { return trouble_; }
    // Connected, and every publish and subscription acknowledged by the broker.
    bool settled() const { return up_ && in_flight_ == 0; }

    // For a poll loop that another owns (the daemon's): the socket to watch for reading (-1:
    // none open), whether to watch it for writing too, and how long the loop may sleep before
    // service(now_ms, 0) is due anyway (a reconnect, a keepalive).
    int socket() const;
    bool wants_write() const;
    int due_in_ms(std::int64_t now_ms) const;

    // QoS 1. False when not connected or the client refused it; else `id` (when given) is the
    // number broker_acknowledged() will name.
    bool publish(const std::string& topic, std::string_view payload, bool retain,
                 int* id = nullptr);
    bool subscribe(const std::string& topic);
    // Publishes `payload` to the will's topic (retained), waits up to `wait_ms` for the broker
    // to acknowledge what is in flight, and disconnects. Idempotent.
    void stop(std::string_view payload, int wait_ms);

  private:
    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    static void on_publish(mosquitto*, void* self, int mid);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    struct Attempt;
    void attempt(std::int64_t now_ms);
    void attempt_done(std::int64_t now_ms, int timeout_ms);
    void lost(std::int64_t now_ms, std::string_view why);

    ConnectionOptions options_;
    ConnectionEvents& events_;
    const MosquittoFunctions& lib_;
    mosquitto* mosq_ = nullptr;
    bool opened_ = false;  // a socket is open or connecting
    bool up_ = false;      // the broker accepted us
    bool dropped_ = false; // the client saw the connection end during service()
    int attempts_ = 0;     // failed attempts since the last success
    int in_flight_ = 0;    // publishes not yet acknowledged
    int handled_ = 0;      // packets handled, counted by the callbacks
    std::string refusal_;  // the broker's reason, from its CONNACK
    std::string trouble_;  // the last failure, until connected again
    bool login_refused_ = false;
    std::int64_t next_attempt_ms_ = 0;
    std::shared_ptr<Attempt> attempt_; // while an attempt's thread has the client
};

} // namespace halvo::mqtt
