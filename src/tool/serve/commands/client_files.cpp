#include "tool/serve/commands/client_files.h"

#include "platform/posix/daemon/serve_io.h"
#include "tool/client/error.h"
#include "tool/serve/commands/client_place.h"

namespace halvo::tool {

ClientSideFiles::ClientSideFiles(Tool& tool, const std::string& folder) {
    Host& host = tool.host();
    std::size_t total = 0;
    // Past the daemon's limit a file goes without its bytes: the daemon's command says it could
    // not read it, and without a daemon the command alone reads it as ever.
    const auto fits = [&total](serve::SentFile& f) {
        total += f.bytes->size();
        if (total <= serve::MOST_SENT_BYTES) return;
        f.bytes.reset();
        f.error = "more than the " + std::to_string(serve::MOST_SENT_BYTES / 1024) +
                  " KiB the daemon takes with one command";
    };
    if (!tool.config_path.empty() && tool.config_read.state != ConfigFile::State::MISSING) {
        serve::SentFile config;
        if (tool.config_read.state == ConfigFile::State::READ) {
            config.bytes = tool.config_read.text;
            fits(config);
        }
        if (config.error.empty()) config.error = tool.config_read.error;
        config.note = tool.config_read.secret_problem;
        sent_[IN_CLIENT_FOLDER(folder, tool.config_path)] = std::move(config);
    }
    for (const NamedFile& named : tool.named_files) {
        const std::string path = IN_CLIENT_FOLDER(folder, named.name);
        serve::SentFile f;
        if (named.writes) {
            // Made now, before the daemon spends line time on it; it replaces the old file only
            // once the bytes came back whole.
            std::string error;
            auto out = host.files().create(named.name, error);
            if (!out) throw USAGE_ERROR(error.empty() ? "cannot write " + named.name : error);
            outputs_[path] = {named.name, std::move(out)};
            f.write = true;
        } else {
            std::string text, reason;
            if (host.read_file(named.name, text, reason, true)) {
                f.bytes = std::move(text);
                fits(f);
            } else {
                f.error = reason;
            }
        }
        f.id = posix::file_identity(path);
        // A file both read and written (convert IN OUT with one name) keeps its bytes.
        serve::SentFile& kept = sent_[path];
        if (named.writes) {
            kept.write = true;
            kept.id = f.id;
        } else if (!kept.write) {
            kept = std::move(f);
        } else {
            kept.bytes = std::move(f.bytes);
            kept.error = f.error;
        }
    }
}

void ClientSideFiles::write(const serve::Outcome& outcome) {
    for (const auto& [path, bytes] : outcome.written) {
        const auto found = outputs_.find(path);
        if (found == outputs_.end())
            throw ToolError(EXIT_DEVICE,
                            "the daemon sent a file the command does not name: " + path);
        Output& o = found->second;
        std::string error;
        if (!o.file->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) ||
            !o.file->commit(error))
            throw USAGE_ERROR(error.empty() ? "cannot write " + o.name : error);
        outputs_.erase(found);
    }
}

} // namespace halvo::tool
