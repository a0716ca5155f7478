// A real mosquitto broker for a test: Debian's /usr/sbin/mosquitto on a free loopback port with
// a scratch config (and, when asked, a password file made with mosquitto_passwd, or a TLS
// listener), stopped and removed after. A scratch certificate authority made with openssl for
// that listener. And a real MQTT client for the other side, through libmosquitto.
#pragma once

#include "platform/posix/mqtt/mosquitto_functions.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace halvo::mqtt::test {

// libmosquitto through the loader cp290 uses, for the bridge under test; throws
// std::runtime_error when it cannot be loaded.
const MosquittoFunctions& loaded_library();

class Broker {
  public:
    struct Login {
        std::string user, password;
    };
    // The listener's certificate authority, certificate and key, for a TLS-only listener.
    struct Tls {
        std::string ca_file, cert_file, key_file;
    };
    // Starts the broker; throws std::runtime_error when it does not come up within 5 s.
    explicit Broker(std::vector<Login> logins = {});
    explicit Broker(const Tls& tls);
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int port() const { return port_; }
    void stop();
    void start(); // again, on the same port
    std::string log() const;

  private:
    void write_config(const std::vector<Login>& logins, const Tls* tls);

    std::string dir_;
    int port_ = 0;
    int pid_ = -1;
};

// A certificate authority of its own in a scratch directory (openssl, EC keys, valid a day),
// removed with the object; throws std::runtime_error when openssl fails.
class ScratchCa {
  public:
    ScratchCa();
    ~ScratchCa();
    ScratchCa(const ScratchCa&) = delete;
    ScratchCa& operator=(const ScratchCa&) = delete;

    const std::string& ca_file() const { return ca_file_; }
    // A server's key and a certificate this CA signed for `alt_name` ("IP:127.0.0.1",
    // "DNS:example.org"), with the CA file: what a TLS listener needs.
    Broker::Tls server(const std::string& alt_name);

  private:
    std::string dir_, ca_file_;
    int servers_ = 0;
};

struct Received {
    std::string topic, payload;
    bool retained = false;
};

// A client in a thread of its own; every message it receives is kept.
class Client {
  public:
    Client(int port, const std::string& user = {}, const std::string& password = {});
    ~Client();
    void subscribe(const std::string& pattern);
    void publish(const std::string& topic, const std::string& payload, bool retain = false);
    // Waits (at most 5 s) until a kept message satisfies `match`, and returns it; throws when
    // none does.
    Received wait_for(const std::function<bool(const Received&)>& match);
    // The last message on `topic`, waiting for one (at most 5 s).
    Received last_on(const std::string& topic);
    std::vector<Received> received();
    void clear();

  private:
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Received> messages_;
    bool connected_ = false;
    int subacks_ = 0;
};

} // namespace halvo::mqtt::test
