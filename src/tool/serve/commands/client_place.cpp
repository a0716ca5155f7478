#include "tool/serve/commands/client_place.h"

#include <algorithm>
#include <cstring>

namespace halvo::tool {

std::string IN_CLIENT_FOLDER(const std::string& folder, const std::string& path) {
    if (folder.empty() || path.empty() || path.front() == '/') return path;
    // "/home/u" and "a/b" give "/home/u/a/b", "/" and "a" give "/a"; a ".." in the path is left as
    // typed.
    return folder + (folder.back() == '/' ? "" : "/") + path;
}

std::string TOLD_AS_GIVEN(std::string message, const std::string& used, const std::string& given) {
    // An empty `used` would be found at every position, so the message is returned unchanged.
    if (used == given || used.empty()) return message;
    // The search goes on behind the inserted text, so a `given` that contains `used` cannot loop
    // for ever: with "a" told as "aa", "bab" becomes "baab" and the loop ends.
    for (std::size_t at = message.find(used); at != std::string::npos;
         at = message.find(used, at + given.size()))
        message.replace(at, used.size(), given);
    return message;
}

namespace {

constexpr const char* NOT_SENT = "the client did not send it (a cp290 older than its daemon?)";

// A written file's bytes, into the answer once whole.
class SentBack : public EventFileOut {
  public:
    SentBack(std::shared_ptr<std::map<std::string, std::string>> written, std::string path)
        : written_(std::move(written)), path_(std::move(path)) {}
    bool write(const std::uint8_t* bytes, std::size_t count) override {
        bytes_.append(reinterpret_cast<const char*>(bytes), count);
        return true;
    }
    bool commit(std::string&) override {
        (*written_)[path_] = bytes_;
        return true;
    }

  private:
    std::shared_ptr<std::map<std::string, std::string>> written_;
    std::string path_, bytes_;
};

class SentIn : public EventFileIn {
  public:
    explicit SentIn(std::string bytes) : bytes_(std::move(bytes)) {}
    long read(std::uint8_t* bytes, std::size_t count, std::string&) override {
        const std::size_t n = std::min(count, bytes_.size() - at_);
        std::memcpy(bytes, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<long>(n);
    }

  private:
    std::string bytes_;
    std::size_t at_ = 0;
};

// The reasons the client's host gives (Host::read_file) for what is no regular file.
bool no_regular_file(const std::string& reason) {
    return reason == "it is a folder, not a file" || reason == "it is not a regular file";
}

} // namespace

const serve::SentFile* ClientFiles::find(const std::string& name) const {
    const auto found = place_.files.find(IN_CLIENT_FOLDER(place_.cwd, name));
    return found == place_.files.end() ? nullptr : &found->second;
}

std::unique_ptr<EventFileOut> ClientFiles::create(const std::string& name, std::string& error) {
    const serve::SentFile* f = find(name);
    if (f == nullptr || !f->write) {
        error = "cannot create " + name + ": " + NOT_SENT;
        return nullptr;
    }
    return std::make_unique<SentBack>(written_, IN_CLIENT_FOLDER(place_.cwd, name));
}

std::unique_ptr<EventFileIn> ClientFiles::open(const std::string& name, std::string& error) {
    std::string text, reason;
    if (read(name, text, reason)) return std::make_unique<SentIn>(std::move(text));
    // As the client's own files would say it.
    error = no_regular_file(reason) ? name + " is not a regular file"
                                    : "cannot open " + name + ": " + reason;
    return nullptr;
}

bool ClientFiles::same_file(const std::string& a, const std::string& b) {
    const serve::SentFile* x = find(a);
    const serve::SentFile* y = find(b);
    return x != nullptr && y != nullptr && !x->id.empty() && x->id == y->id;
}

bool ClientFiles::read(const std::string& name, std::string& text, std::string& reason) const {
    const serve::SentFile* f = find(name);
    if (f != nullptr && f->bytes) {
        text = *f->bytes;
        return true;
    }
    reason = f != nullptr && !f->error.empty() ? f->error : NOT_SENT; // one only to be written
    return false;
}

ConfigFile ClientFiles::config(const std::string& path, Host& outer) const {
    // The daemon's own config, at the place its own environment gives: for the system service
    // the house's (/etc/halvo), which it reads for every command; for a command of its own (the
    // page's, the bridge's) or of a client that sends no environment, its user's.
    const bool own = !place_.env || outer.env("CONFIGURATION_DIRECTORY") != nullptr;
    if (own && path == DEFAULT_CONFIG_PATH([&outer](const char* name) { return outer.env(name); }))
        return outer.read_config(path);
    ConfigFile file;
    const serve::SentFile* f = find(path);
    if (f == nullptr || (!f->bytes && f->error.empty())) return file; // none the client read
    file.state = f->bytes ? ConfigFile::State::READ : ConfigFile::State::UNREADABLE;
    file.text = f->bytes.value_or("");
    file.error = f->error;
    file.secret_problem = f->note;
    return file;
}

const char* CLIENT_VARIABLE(const serve::Environment& env, const char* name) {
    const auto found = env.find(name);
    // The pointer leads into `env` and lasts only as long as that entry does.
    return found == env.end() ? nullptr : found->second.c_str();
}

} // namespace halvo::tool
