/*
 * Names a client gives are joined to its folder on the way in, and error messages get the client's
 * own spelling back on the way out. ClientFiles does both when it creates or opens a file, then
 * wraps the result so that errors from a later read or commit are reworded too.
 */
#include "tool/serve/commands/client_place.h"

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

class ToldOut : public EventFileOut {
  public:
    ToldOut(std::unique_ptr<EventFileOut> out, std::string used, std::string given)
        : out_(std::move(out)), used_(std::move(used)), given_(std::move(given)) {}
    bool write(const std::uint8_t* bytes, std::size_t count) override {
        return out_->write(bytes, count);
    }
    bool commit(std::string& error) override {
        const bool done = out_->commit(error);
        if (!done) error = TOLD_AS_GIVEN(error, used_, given_);
        return done;
    }

  private:
    std::unique_ptr<EventFileOut> out_;
    std::string used_, given_;
};

class ToldIn : public EventFileIn {
  public:
    ToldIn(std::unique_ptr<EventFileIn> in, std::string used, std::string given)
        : in_(std::move(in)), used_(std::move(used)), given_(std::move(given)) {}
    long read(std::uint8_t* bytes, std::size_t count, std::string& error) override {
        const long got = in_->read(bytes, count, error);
        if (got < 0) error = TOLD_AS_GIVEN(error, used_, given_);
        return got;
    }

  private:
    std::unique_ptr<EventFileIn> in_;
    std::string used_, given_;
};

} // namespace

std::unique_ptr<EventFileOut> ClientFiles::create(const std::string& name, std::string& error) {
    const std::string used = IN_CLIENT_FOLDER(folder_, name);
    auto out = files_.create(used, error);
    if (!out) {
        error = TOLD_AS_GIVEN(error, used, name);
        return nullptr;
    }
    return std::make_unique<ToldOut>(std::move(out), used, name);
}

std::unique_ptr<EventFileIn> ClientFiles::open(const std::string& name, std::string& error) {
    const std::string used = IN_CLIENT_FOLDER(folder_, name);
    auto in = files_.open(used, error);
    if (!in) {
        error = TOLD_AS_GIVEN(error, used, name);
        return nullptr;
    }
    return std::make_unique<ToldIn>(std::move(in), used, name);
}

bool ClientFiles::same_file(const std::string& a, const std::string& b) {
    return files_.same_file(IN_CLIENT_FOLDER(folder_, a), IN_CLIENT_FOLDER(folder_, b));
}

const char* CLIENT_VARIABLE(const serve::Environment& env, const char* name) {
    const auto found = env.find(name);
    // The pointer leads into `env` and lasts only as long as that entry does.
    return found == env.end() ? nullptr : found->second.c_str();
}

} // namespace halvo::tool
