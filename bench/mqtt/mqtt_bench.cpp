// halvo_mqtt_bench: the time from an MQTT `set` to the first byte of its command on the line.
//
// This program is both far ends of `cp290 serve --mqtt`: it holds a pseudo-terminal and answers
// on it as the CP-290 would (the simulated device, sim::Cp290, at 600 baud both ways or
// unpaced), and it is a broker client that publishes the `set` messages. One process, one
// steady clock: each run's time starts just before mosquitto_publish() and ends when poll()
// says the command's first sync byte is there to read on the pty's master side. So the figure
// holds the client library's send, the broker, the daemon's receipt, its queue, the command's
// encoding, and the pty; not the line's 600 baud (a first byte is the first byte).
//
//   halvo_mqtt_bench --config FILE --link PATH --port PORT [--units N] [--runs R]
//                    [--speed 600|max] [--idle-ms MS]
//
// It writes the daemon's config file FILE (N aliases with a kind: odd units lamps, even units
// appliances, A1 up to P16), opens the pty and links it at PATH, prints "line PATH" and waits
// for the daemon started by its caller: until the bridge has announced all N units, is online,
// and the line has been quiet for MS. Then R runs, each on an idle line: a `set` ON (OFF on
// the second round of the units), the first byte timed, and the run waits for the entity's new
// state before the next. Prints one JSON object, then keeps the line up until its standard
// input closes (the caller stops the daemon first). Every wait is bounded; a wait that runs
// out, or a frame that is not a direct command, fails it (exit 1).
#include "protocol/command_bytes.h"
#include "sim/simulated_cp290.h"

#include <mosquitto.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace sim = halvo::sim;
using halvo::Command;
using halvo::COMMAND_BYTE;
using halvo::SYNC_BYTE;
using halvo::SYNC_BYTES;
using Clock = std::chrono::steady_clock;

constexpr const char* USAGE =
    "usage: halvo_mqtt_bench --config FILE --link PATH --port PORT [--units N] [--runs R]\n"
    "                        [--speed 600|max] [--idle-ms MS]\n";
constexpr std::int64_t BYTE_THIRDS = 50; // one byte of 10 bits at 600 baud, in thirds of a ms
constexpr auto READY_BOUND = std::chrono::seconds(90); // the daemon's start-up and discovery
constexpr auto RUN_BOUND = std::chrono::seconds(10);   // one `set` until its state is back
constexpr auto ALL_BOUND = std::chrono::seconds(600);  // all the runs
constexpr auto STOP_BOUND = std::chrono::seconds(30);  // for the caller to stop the daemon
constexpr int POLL_MS = 2; // how often the broker's side is looked at while the line is quiet

struct Options {
    std::string config, link;
    int port = 0, units = 256, runs = 50, idle_ms = 200;
    bool paced = true;
};

struct UnitName {
    std::string name, set_topic, state_topic;
    bool lamp;
};

UnitName unit_name(int k) {
    const char letter = static_cast<char>('a' + k / 16);
    const int number = k % 16 + 1;
    const bool lamp = number % 2 == 1;
    const std::string name =
        std::string(lamp ? "lamp_" : "switch_") + letter + std::to_string(number);
    return {name, "halvo/" + name + "/set", "halvo/" + name + "/state", lamp};
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "halvo_mqtt_bench: %s\n", why.c_str());
    std::exit(1);
}

// What the broker told us, from libmosquitto's thread.
struct Inbox {
    std::mutex mutex;
    bool connected = false;
    std::set<std::string> announced; // unit config topics with a config
    bool online = false;
    struct Message {
        std::string topic, payload;
    };
    std::vector<Message> states; // on halvo/+/state, in order of arrival
};

// The device's side of the line.
class Line {
  public:
    Line(const Options& o) : device_(sim::Cp290Options{.paced = o.paced}), paced_(o.paced) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            fail("no pseudo-terminal");
        const char* name = ptsname(master_);
        if (!name) fail("no pseudo-terminal name");
        path_ = name;
        // Held open, so that the line keeps its settings and the daemon's close is no hang-up.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave_ < 0) fail("cannot open " + path_);
        raw(slave_);
        raw(master_);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        unlink(o.link.c_str());
        if (symlink(path_.c_str(), o.link.c_str()) != 0) fail("cannot link " + o.link);
        started_ = Clock::now();
    }
    ~Line() {
        close(master_);
        close(slave_);
    }
    const std::string& path() const { return path_; }

    // Serves the line until `done()` or `until`; false when `until` came first.
    template <class Done> bool serve(Done done, Clock::time_point until) {
        while (!done()) {
            if (Clock::now() > until) return false;
            step();
        }
        return true;
    }

    // Silent both ways for `ms`, and the device neither inside an exchange nor sending.
    bool idle_for(int ms) const {
        const auto quiet = Clock::now() - std::chrono::milliseconds(ms);
        return inbound_.empty() && !device_.command_in_progress() && !device_.next_output_time() &&
               last_traffic_ < quiet;
    }

    // Starts watching for a frame: the moment its first byte could be read, and its bytes.
    void watch() {
        watching_ = true;
        frame_.clear();
    }
    bool seen() const { return !frame_.empty(); }
    Clock::time_point first_at() const { return first_at_; }
    const std::vector<std::uint8_t>& frame() const { return frame_; }

  private:
    static void raw(int fd) {
        termios t{};
        if (tcgetattr(fd, &t) != 0) fail("cannot read the pty's settings");
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        if (tcsetattr(fd, TCSANOW, &t) != 0) fail("cannot set the pty raw");
    }

    std::int64_t thirds() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_)
                   .count() *
               3 / 1000;
    }

    void step() {
        // The host's bytes reach the device at 600 baud, as on a serial line (a pty would
        // deliver them at once).
        const std::int64_t now = thirds();
        while (!inbound_.empty() && inbound_.front().second <= now) {
            device_.advance(inbound_.front().second / 3);
            device_.receive(inbound_.front().first);
            inbound_.pop_front();
        }
        device_.advance(now / 3);
        while (device_.output_ready()) {
            const std::uint8_t byte = device_.peek_output();
            if (write(master_, &byte, 1) != 1) break;
            device_.take_output();
            last_traffic_ = Clock::now();
        }

        sim::Millis wait = std::min<sim::Millis>(device_.next_wakeup() - now / 3, POLL_MS);
        if (!inbound_.empty()) wait = std::min(wait, inbound_.front().second / 3 + 1 - now / 3);
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(std::max<sim::Millis>(wait, 0))) <= 0) return;
        const auto ready_at = Clock::now();
        if (!(fd.revents & POLLIN)) {
            // The daemon closed the line; our own slave keeps it from hanging up, but be safe.
            usleep(1000);
            return;
        }
        std::uint8_t buffer[512];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return;
        last_traffic_ = ready_at;
        if (watching_) {
            if (frame_.empty()) first_at_ = ready_at;
            frame_.insert(frame_.end(), buffer, buffer + n);
        }
        const std::int64_t at = thirds();
        for (ssize_t i = 0; i < n; ++i) {
            line_free_ = paced_ ? std::max(line_free_, at) + BYTE_THIRDS : at;
            inbound_.emplace_back(buffer[i], line_free_);
        }
    }

    sim::Cp290 device_;
    bool paced_;
    int master_ = -1, slave_ = -1;
    std::string path_;
    Clock::time_point started_;
    Clock::time_point last_traffic_{};
    std::deque<std::pair<std::uint8_t, std::int64_t>> inbound_;
    std::int64_t line_free_ = 0;
    bool watching_ = false;
    Clock::time_point first_at_{};
    std::vector<std::uint8_t> frame_;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--config")
            o.config = value;
        else if (arg == "--link")
            o.link = value;
        else if (arg == "--port")
            o.port = std::atoi(value.c_str());
        else if (arg == "--units")
            o.units = std::atoi(value.c_str());
        else if (arg == "--runs")
            o.runs = std::atoi(value.c_str());
        else if (arg == "--idle-ms")
            o.idle_ms = std::atoi(value.c_str());
        else if (arg == "--speed" && (value == "600" || value == "max"))
            o.paced = value == "600";
        else
            return false;
    }
    return argc % 2 == 1 && !o.config.empty() && !o.link.empty() && o.port > 0 && o.units >= 1 &&
           o.units <= 256 && o.runs >= 1 && o.runs <= 10'000 && o.idle_ms >= 0;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void print_result(const std::vector<double>& times, const Options& o, double ready_s) {
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    std::printf("{\"runs\": %zu, \"units\": %d, \"speed\": \"%s\", \"ready_s\": %.3f, "
                "\"median_ms\": %.3f, \"min_ms\": %.3f, \"max_ms\": %.3f, \"times_ms\": [",
                n, o.units, o.paced ? "600" : "max", ready_s, median, sorted.front(),
                sorted.back());
    for (std::size_t k = 0; k < n; ++k) std::printf("%s%.3f", k ? ", " : "", times[k]);
    std::printf("]}\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    {
        std::ofstream config(o.config);
        for (int k = 0; k < o.units; ++k) {
            const UnitName u = unit_name(k);
            config << u.name << " = " << static_cast<char>('A' + k / 16) << k % 16 + 1
                   << (u.lamp ? " lamp\n" : " appliance\n");
        }
        if (!config.flush()) fail("cannot write " + o.config);
    }
    Line line(o);

    Inbox inbox;
    mosquitto_lib_init();
    mosquitto* mosq = mosquitto_new(nullptr, true, &inbox);
    if (!mosq) fail("no MQTT client");
    mosquitto_connect_callback_set(mosq, [](mosquitto* m, void* self, int rc) {
        auto& in = *static_cast<Inbox*>(self);
        if (rc != 0) return;
        mosquitto_subscribe(m, nullptr, "homeassistant/+/+/config", 1);
        mosquitto_subscribe(m, nullptr, "halvo/#", 1);
        std::lock_guard lock(in.mutex);
        in.connected = true;
    });
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
        auto& in = *static_cast<Inbox*>(self);
        const std::string topic = m->topic;
        const std::string payload(static_cast<const char*>(m->payload),
                                  static_cast<std::size_t>(m->payloadlen));
        std::lock_guard lock(in.mutex);
        if (topic.starts_with("homeassistant/light/") ||
            topic.starts_with("homeassistant/switch/")) {
            if (payload.empty())
                in.announced.erase(topic);
            else
                in.announced.insert(topic);
        } else if (topic == "halvo/bridge/state") {
            in.online = payload == "online";
        } else if (topic.ends_with("/state")) {
            in.states.push_back({topic, payload});
        }
    });
    if (mosquitto_connect(mosq, "127.0.0.1", o.port, 30) != MOSQ_ERR_SUCCESS)
        fail("cannot connect to the broker on port " + std::to_string(o.port));
    mosquitto_loop_start(mosq);

    std::printf("line %s\n", line.path().c_str());
    std::fflush(stdout);

    const auto start = Clock::now();
    const std::size_t units = static_cast<std::size_t>(o.units);
    const bool ready = line.serve(
        [&] {
            std::lock_guard lock(inbox.mutex);
            return inbox.announced.size() >= units && inbox.online && line.idle_for(o.idle_ms);
        },
        start + READY_BOUND);
    if (!ready) {
        std::lock_guard lock(inbox.mutex);
        fail("the bridge was not ready within " +
             std::to_string(std::chrono::seconds(READY_BOUND).count()) +
             " s: " + std::to_string(inbox.announced.size()) + " of " + std::to_string(o.units) +
             " units announced, " + (inbox.online ? "online" : "not online"));
    }
    const double ready_s = ms(Clock::now() - start) / 1000;

    std::vector<double> times;
    const auto all_until = Clock::now() + ALL_BOUND;
    for (int i = 0; i < o.runs; ++i) {
        const UnitName u = unit_name(i % o.units);
        const bool on = (i / o.units) % 2 == 0;
        const std::string payload =
            u.lamp ? (on ? R"({"state":"ON"})" : R"({"state":"OFF"})") : (on ? "ON" : "OFF");
        const std::string expected =
            u.lamp ? (on ? R"("state":"ON")" : R"("state":"OFF")") : (on ? "ON" : "OFF");
        if (!line.serve([&] { return line.idle_for(o.idle_ms); },
                        std::min(Clock::now() + RUN_BOUND, all_until)))
            fail("the line did not fall idle before run " + std::to_string(i + 1));
        std::size_t before;
        {
            std::lock_guard lock(inbox.mutex);
            before = inbox.states.size();
        }
        line.watch();
        const auto sent = Clock::now();
        if (mosquitto_publish(mosq, nullptr, u.set_topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 1, false) != MOSQ_ERR_SUCCESS)
            fail("publish refused");
        const auto until = std::min(sent + RUN_BOUND, all_until);
        if (!line.serve([&] { return line.seen(); }, until))
            fail("run " + std::to_string(i + 1) + ": no byte on the line after the set of " +
                 u.name);
        times.push_back(ms(line.first_at() - sent));
        const bool state_back = line.serve(
            [&] {
                std::lock_guard lock(inbox.mutex);
                for (std::size_t k = before; k < inbox.states.size(); ++k)
                    if (inbox.states[k].topic == u.state_topic &&
                        inbox.states[k].payload.find(expected) != std::string::npos)
                        return true;
                return false;
            },
            until);
        if (!state_back) fail("run " + std::to_string(i + 1) + ": no new state of " + u.name);
        const auto& frame = line.frame();
        const bool direct = frame.size() > static_cast<std::size_t>(SYNC_BYTES) &&
                            std::all_of(frame.begin(), frame.begin() + SYNC_BYTES,
                                        [](std::uint8_t b) { return b == SYNC_BYTE; }) &&
                            frame[SYNC_BYTES] == COMMAND_BYTE(Command::DIRECT);
        if (!direct) fail("run " + std::to_string(i + 1) + ": the frame is not a direct command");
    }
    print_result(times, o, ready_s);

    // The line stays up until the caller has stopped the daemon and closes our standard input,
    // so that the daemon's stop is an orderly one, not a line that hung up.
    line.serve(
        [] {
            pollfd in{0, POLLIN, 0};
            return poll(&in, 1, 0) != 0;
        },
        Clock::now() + STOP_BOUND);
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();

    return 0;
}
