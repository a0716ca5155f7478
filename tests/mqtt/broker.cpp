/*
 * Runs a real mosquitto process and real libmosquitto clients for the tests. A broker's
 * configuration is written once into a scratch directory with a port picked for it, and each start
 * reads that same configuration, so a broker can be stopped and started again under the same
 * address. A client's network thread fills the kept messages and counters under one mutex and
 * signals a condition variable, on which the test's thread waits with a time limit. TLS files come
 * from a throwaway certificate authority made through the openssl command, whose directory must
 * last as long as a broker started from it.
 */
#include "broker.h"
#include "support/scratch_folder.h"

#include "platform/posix/mqtt/mosquitto_loader.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace halvo::mqtt::test {

namespace {

constexpr auto BOUND = std::chrono::seconds(5);

// The port in the bind address stays 0, so the kernel picks a free one and getsockname tells
// which. The socket is closed before returning, since mosquitto has to bind that port itself.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    close(fd);
    return ntohs(address.sin_port);
}

// A completed TCP connect is the whole test; no MQTT or TLS is spoken, so it serves plain and TLS
// listeners alike.
bool port_open(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

std::string scratch_directory() {
    return halvo::test::SCRATCH_FOLDER("halvo-mqtt");
}

// The arguments pass through a shell, so callers quote their paths. openssl's output is discarded,
// and the exception carries the command instead.
void run_openssl(const std::string& arguments) {
    const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

} // namespace

const MosquittoFunctions& loaded_library() {
    std::string error;
    const MosquittoFunctions* library = posix::load_mosquitto(error);
    if (library == nullptr) throw std::runtime_error(error);
    return *library;
}

Broker::Broker(std::vector<Login> logins) {
    write_config(logins, nullptr);
    start();
}

Broker::Broker(const Tls& tls) {
    write_config({}, &tls);
    start();
}

// Sets dir_ and port_, which start(), stop() and log() rely on, so it runs once and before the
// first start().
void Broker::write_config(const std::vector<Login>& logins, const Tls* tls) {
    dir_ = scratch_directory();
    port_ = free_port();
    std::ofstream config(dir_ + "/mosquitto.conf");
    config << "listener " << port_ << " 127.0.0.1\n";
    // mosquitto applies these options to the listener named last, so they must follow the listener
    // line.
    if (tls)
        config << "cafile " << tls->ca_file << "\ncertfile " << tls->cert_file << "\nkeyfile "
               << tls->key_file << "\n";
    config << "persistence false\n"
           // Started as root, the broker would become the user mosquitto and lose the scratch
           // directory; as anyone else it stays who it is.
           << "user " << getpwuid(getuid())->pw_name << "\n"
           << "log_dest file " << dir_ << "/mosquitto.log\n";
    if (logins.empty()) {
        config << "allow_anonymous true\n";
    } else {
        config << "allow_anonymous false\npassword_file " << dir_ << "/passwd\n";
        // The -c flag creates the password file and overwrites one already there, so only the
        // first login passes it. With logins a and b, a's command creates the file and b's adds to
        // it.
        bool first = true;
        for (const Login& login : logins) {
            const std::string command = std::string("mosquitto_passwd -b ") + (first ? "-c " : "") +
                                        dir_ + "/passwd '" + login.user + "' '" + login.password +
                                        "' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("mosquitto_passwd failed");
            first = false;
        }
    }
    config.close();
}

Broker::~Broker() {
    // The process must be gone before its directory is removed, as it still writes its log there.
    stop();
    std::system(("rm -rf '" + dir_ + "'").c_str());
}

void Broker::start() {
    const std::string conf = dir_ + "/mosquitto.conf";
    pid_ = fork();
    if (pid_ == 0) {
        // The broker's signals as a shell would start it: none blocked, each at its default.
        sigset_t none;
        // Blocked and ignored signals survive exec. A SIGTERM blocked in the test process would
        // stay pending in the broker, and stop() would have to wait for its SIGKILL.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        const int err = open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(err, 1);
        dup2(err, 2);
        execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process; the parent's waitpid then notices the death without waiting out
        // BOUND.
        _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + BOUND;
    while (!port_open(port_)) {
        if (std::chrono::steady_clock::now() > until || waitpid(pid_, nullptr, WNOHANG) == pid_)
            throw std::runtime_error("mosquitto did not start:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Broker::stop() {
    if (pid_ <= 0) return;
    // A SIGTERM that mosquitto takes while it is busy is seen to be lost now and then (the
    // broker goes on in its wait): asked again every half second, and killed after 5 s.
    for (int tries = 0;; ++tries) {
        // Each try polls 50 times, 10 ms apart, which makes the half second. Tries 0 to 9 send
        // SIGTERM, and try 10 sends SIGKILL.
        kill(pid_, tries < 10 ? SIGTERM : SIGKILL);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // Marks the process as reaped, so that a second stop(), such as the destructor's
                // after a test's own, returns at once.
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// Reads the whole file afresh at each call; a log not yet created gives an empty string.
std::string Broker::log() const {
    std::ifstream in(dir_ + "/mosquitto.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Client::Client(int port, const std::string& user, const std::string& password) {
    mosquitto_lib_init();
    // A null id has libmosquitto generate one, which it allows only with a clean session. The last
    // argument comes back to the callbacks as self.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
        auto& c = *static_cast<Client*>(self);
        std::lock_guard lock(c.mutex_);
        // A refusal leaves this false, so the constructor throws only once BOUND has passed.
        c.connected_ = rc == 0;
        c.arrived_.notify_all();
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
        auto& c = *static_cast<Client*>(self);
        std::lock_guard lock(c.mutex_);
        c.messages_.push_back({m->topic,
                               std::string(static_cast<const char*>(m->payload), m->payloadlen),
                               m->retain});
        c.arrived_.notify_all();
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
        auto& c = *static_cast<Client*>(self);
        std::lock_guard lock(c.mutex_);
        ++c.subacks_;
        c.arrived_.notify_all();
    });
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the test client cannot connect");
    // The broker's answer to the connection is handled on this thread, so the wait below needs it
    // running.
    mosquitto_loop_start(mosq_);
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, BOUND, [this] { return connected_; }))
        throw std::runtime_error("the test client was not accepted");
}

Client::~Client() {
    // Disconnecting lets the network thread end; loop_stop without force waits for that end, and
    // only then may the handle be destroyed.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void Client::subscribe(const std::string& pattern) {
    // A QoS 1 subscription, waited for, so that what follows finds it in place.
    std::unique_lock lock(mutex_);
    // Read before the request goes out, so a quick answer still counts: from 2, the wait ends at
    // 3.
    const int before = subacks_;
    mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), 1);
    if (!arrived_.wait_for(lock, BOUND, [&] { return subacks_ > before; }))
        throw std::runtime_error("no SUBACK for " + pattern);
}

void Client::publish(const std::string& topic, const std::string& payload, bool retain) {
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, retain);
}

// Starts at the oldest kept message, so one that arrived before the call also matches; clear()
// first to demand a new one. The predicate runs with mutex_ held and must not call this client's
// methods.
Received Client::wait_for(const std::function<bool(const Received&)>& match) {
    std::unique_lock lock(mutex_);
    // Kept across wakeups, so a message that failed the match is not tested again.
    std::size_t seen = 0;
    Received found;
    const bool ok = arrived_.wait_for(lock, BOUND, [&] {
        for (; seen < messages_.size(); ++seen)
            if (match(messages_[seen])) {
                found = messages_[seen];
                return true;
            }
        return false;
    });
    if (!ok) throw std::runtime_error("the expected message did not arrive");
    return found;
}

Received Client::last_on(const std::string& topic) {
    // This finds the earliest match and only ensures there is one; the backward search picks the
    // newest. After OFF then ON, it returns ON.
    wait_for([&](const Received& r) { return r.topic == topic; });
    std::lock_guard lock(mutex_);
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
        if (it->topic == topic) return *it;
    throw std::logic_error("unreachable");
}

std::vector<Received> Client::received() {
    // The copy is made under the lock, so callers can walk it while further messages arrive.
    std::lock_guard lock(mutex_);
    return messages_;
}

void Client::clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

ScratchCa::ScratchCa() : dir_(scratch_directory()), ca_file_(dir_ + "/ca.pem") {
    run_openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                "-subj /CN=halvo-scratch-ca -keyout '" +
                dir_ + "/ca.key' -out '" + ca_file_ + "'");
}

ScratchCa::~ScratchCa() {
    std::system(("rm -rf '" + dir_ + "'").c_str());
}

Broker::Tls ScratchCa::server(const std::string& alt_name) {
    // The counter keeps the files of several servers apart: the first call makes server1.key,
    // server1.csr, server1.ext and server1.pem.
    const std::string base = dir_ + "/server" + std::to_string(++servers_);
    run_openssl("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=broker "
                "-keyout '" +
                base + ".key' -out '" + base + ".csr'");
    // Clients check the name against the subject's alternative names, not its common name.
    std::ofstream(base + ".ext") << "subjectAltName = " << alt_name << "\n";
    // The alternative name is given here through -extfile because the signing request does not
    // contain it.
    run_openssl("x509 -req -days 1 -in '" + base + ".csr' -CA '" + ca_file_ + "' -CAkey '" + dir_ +
                "/ca.key' -CAcreateserial -extfile '" + base + ".ext' -out '" + base + ".pem'");
    return {ca_file_, base + ".pem", base + ".key"};
}

} // namespace halvo::mqtt::test
