#include "tool/http/commands/http_serve.h"

#include "platform/posix/daemon/serve_io.h"
#include "platform/posix/daemon/unix_socket.h"
#include "platform/posix/files/secret_file.h"
#include "platform/posix/files/text_file.h"
#include "platform/posix/http/http_server.h"
#include "platform/posix/http/random.h"
#include "tool/client/error.h"
#include "tool/http/web_app.h"

#include <cstring>
#include <filesystem>
#include <memory>

namespace halvo::tool {

namespace {

// A quiet stream still hears from the server this often, so that a page whose tab was closed
// is found out and its connection let go.
constexpr std::int64_t KEEPALIVE_MS = 25'000;

// The log's lines from the daemon's start, kept until the page is there to take them.
struct LogTap {
    // Null until Participant::start has replayed the early lines, and null again once the
    // participant is destroyed; while it is null, lines collect in early.
    web::WebApp* app = nullptr;
    std::vector<std::string> early;
    void operator()(const std::string& line) {
        if (app != nullptr) return app->log_line(line);
        early.push_back(line);
        if (early.size() > 200) early.erase(early.begin());
    }
};

class Participant : public serve::ServeParticipant {
  public:
    Participant(web::WebOptions options, serve::Daemon& daemon, Tool& tool, LogTap& tap,
                posix::MicrohttpdLoader load)
        : daemon_(daemon), tap_(tap),
          app_(std::move(options), daemon, tool.config, posix::RANDOM_BYTES, host_minute(tool)),
          server_(std::move(load)) {}
    ~Participant() override {
        tap_.app = nullptr;
        if (!page_file_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(page_file_, ignored);
            std::filesystem::remove(page_file_ + ".html", ignored); // cp290 page --open's
        }
    }

    // Serves; with `page_file`, its address and token go there for `cp290 page`.
    void start(posix::HttpServerOptions options, const std::string& page_file,
               const std::string& page_text) {
        std::string error;
        options.clock_ms = [&clock = daemon_.clock()] { return clock.monotonic_ms(); };
        if (!server_.start(
                options, [this](const HttpRequest& request) { return app_.handle(request); },
                error))
            throw USAGE_ERROR("--http: " + error);
        if (!page_file.empty()) {
            if (!posix::WRITE_SECRET_FILE(page_file, page_text, error))
                throw USAGE_ERROR("--http: " + error);
            page_file_ = page_file;
        }
        app_.start();
        for (const std::string& line : tap_.early) app_.log_line(line);
        tap_.early.clear();
        tap_.app = &app_;
        next_keepalive_ = daemon_.clock().monotonic_ms() + KEEPALIVE_MS;
    }
    int wait_fd() override { return server_.fd(); }
    int wait_ms(std::int64_t now) override {
        if (app_.pushes_waiting()) return 0;
        const int due = server_.due_ms();
        const int keepalive = static_cast<int>(std::max<std::int64_t>(0, next_keepalive_ - now));
        return due < 0 ? keepalive : std::min(due, keepalive);
    }
    void service(std::int64_t now) override {
        if (now >= next_keepalive_) {
            server_.push(":\n\n");
            next_keepalive_ = now + KEEPALIVE_MS;
        }
        pass_on();
        server_.run();
        // What the requests just answered changed (a log-out among them) goes out on this turn
        // too.
        if (app_.pushes_waiting()) {
            pass_on();
            server_.run();
        }
    }
    void stopping() override { server_.stop(); }
    std::string page_url() override { return url; }
    std::string url; // the page's address, as logged

  private:
    // The pages' news to the streams; the streams of the sessions that ended end.
    void pass_on() {
        server_.push(app_.take_pushes());
        for (const std::string& key : app_.take_ended_streams()) server_.end_streams(key);
    }

    // The host is held by reference, so it must live as long as the page does.
    static web::HostWeekMinute host_minute(Tool& tool) {
        return [&host = tool.host()] { return WEEK_MINUTE(host.now()); };
    }

    serve::Daemon& daemon_;
    LogTap& tap_;
    web::WebApp app_;
    posix::HttpServer server_;
    std::int64_t next_keepalive_ = 0;
    std::string page_file_; // removed at the end
};

std::string read_file(const std::string& path, const char* key) {
    std::string text, error;
    bool missing = false;
    if (!posix::read_text_file(path, text, missing, error))
        throw USAGE_ERROR(std::string(key) + " " + path + ": " + error);
    return text;
}

// The TLS key: like a password, only its owner may read it.
std::string read_key(const std::string& path) {
    const posix::SecretFileRead read = posix::READ_SECRET_FILE(path, "a private key");
    if (read.error != 0) throw USAGE_ERROR("http_key " + path + ": " + std::strerror(read.error));
    if (!read.problem.empty()) throw USAGE_ERROR("http_key: " + read.problem);
    return read.text;
}

std::string random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    posix::RANDOM_BYTES(raw.data(), raw.size());
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : raw) out += {DIGITS[b >> 4], DIGITS[b & 15]};
    return out;
}

} // namespace

ServeExtension HTTP_SERVE_EXTENSION(posix::MicrohttpdLoader load) {
    auto listen = std::make_shared<std::string>();
    auto tap = std::make_shared<LogTap>();
    ServeExtension extension;
    extension.define = [listen](CLI::App& serve) {
        serve.add_option("--http", *listen,
                         "serve the page at [ADDR:]PORT (127.0.0.1 when no ADDR); any address "
                         "but loopback needs http_password, http_cert and http_key");
    };
    extension.log_line = [tap](const std::string& line) { (*tap)(line); };
    extension.start = [listen, tap, load = std::move(load)](
                          serve::Daemon& daemon, Tool& tool, const serve::Daemon::Log& log,
                          const std::vector<serve::ServeParticipant*>& participants)
        -> std::unique_ptr<serve::ServeParticipant> {
        const Config& config = tool.config;
        const std::string where = listen->empty() ? config.http : *listen;
        if (where.empty()) return nullptr;
        std::string error;
        const auto address = web::PARSE_LISTEN(where, error);
        if (!address) throw USAGE_ERROR("--http: " + error);
        const bool tls = !config.http_cert.empty() || !config.http_key.empty();
        if (tls && (config.http_cert.empty() || config.http_key.empty()))
            throw USAGE_ERROR("http_cert and http_key go together: give both in " + config.file);
        if (!address->loopback && (config.http_password.empty() || !tls))
            throw USAGE_ERROR(
                "--http " + where +
                ": an address other than loopback (127.0.0.1, ::1) needs http_password and TLS "
                "(http_cert, http_key) in the config file; without them only this host may "
                "reach the page");

        web::WebOptions options;
        options.hosts = address->hosts();
        options.tls = tls;
        options.password = config.http_password;
        // On loopback anyone on the host reaches the port: the page asks for the secret of its
        // address, which only this user (as the daemon's socket) can read.
        std::string page_file, page_text;
        const std::string base =
            std::string(tls ? "https://" : "http://") + address->hosts().front() + "/";
        if (address->loopback) {
            if (!posix::page_address_path(page_file, error, true, config.name))
                throw USAGE_ERROR("--http: " + error);
            options.page_token = random_hex(32);
            page_text = base + "\n" + options.page_token + "\n";
        }
        // The bridge's broker, from the bridge itself, when the daemon runs one.
        options.broker = [&participants]() -> std::optional<serve::BrokerState> {
            for (serve::ServeParticipant* p : participants)
                if (auto state = p->broker()) return state;
            return std::nullopt;
        };
        // The daemon's line is every command's, whatever names it: the name only has to be there.
        const DeviceChoice choice = tool.device_choice();
        if (!config.file.empty()) options.global_options = {"--config", config.file};
        if (choice.sim) {
            options.global_options.push_back("--sim");
            if (!choice.sim_state.empty())
                options.global_options.insert(options.global_options.end(),
                                              {"--sim-state", choice.sim_state});
        } else {
            options.global_options.insert(options.global_options.end(), {"--device", choice.path});
        }
        // The editor reads and replaces the kept schedule's file (its mode and owner kept).
        options.schedule_files.read = [](const std::string& path, std::string& text, bool& missing,
                                         std::string& why) {
            return posix::read_text_file(path, text, missing, why);
        };
        options.schedule_files.replace = [](const std::string& path, const std::string& text,
                                            std::string& why) {
            return posix::replace_whole_file(path, text, why);
        };
        options.utc_offset = [&host = tool.host()](std::int64_t unix_seconds) {
            return host.utc_offset_minutes(unix_seconds);
        };
        posix::HttpServerOptions server;
        server.address = address->address;
        server.port = address->port;
        if (tls) {
            server.cert_pem = read_file(config.http_cert, "http_cert");
            server.key_pem = read_key(config.http_key);
        }
        auto participant =
            std::make_unique<Participant>(std::move(options), daemon, tool, *tap, load);
        participant->start(server, page_file, page_text);
        participant->url = base;
        log("http: the page is at " + base +
            (address->loopback ? " (`cp290 page` prints its address with its key)" : "") +
            (config.http_password.empty() ? "" : " (with a password)"));
        return participant;
    };
    return extension;
}

} // namespace halvo::tool
