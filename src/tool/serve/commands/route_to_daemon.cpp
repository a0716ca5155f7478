// The client side: a command handed to the daemon that serves its device, its answer taken.
#include "platform/posix/daemon/serve_io.h"
#include "platform/posix/daemon/unix_socket.h"
#include "platform/posix/files/state_paths.h"
#include "tool/client/error.h"
#include "tool/serve/commands/client_files.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/commands/served_host.h"

#include <ostream>

namespace halvo::tool {

std::string DEVICE_IDENTITY(const DeviceChoice& choice) {
    if (!choice.sim) return posix::device_identity(choice.path);
    std::string error;
    const std::string state =
        choice.sim_state.empty() ? posix::default_sim_state(error) : choice.sim_state;
    return "sim:" + posix::device_identity(posix::absolute_path(state));
}

bool TAKE_ANSWER_LINE(const std::string& line, Tool& tool, std::optional<serve::Answer>& answer,
                      std::string& error) {
    answer = serve::parse_answer(line, error);
    if (answer && answer->progress) {
        if (answer->progress->empty())
            tool.progress_done();
        else
            tool.progress_text(*answer->progress);
        answer.reset();
        return false;
    }
    tool.progress_done();
    return true;
}

std::optional<int> ROUTE_TO_DAEMON(const std::string& command, const std::vector<std::string>& args,
                                   Tool& tool) {
    // The daemon itself, and the page's address, which its user reads from the daemon's folder.
    if (command == "serve" || command == "page") return std::nullopt;
    const bool needs_daemon =
        command == "states" || command == "onstate" || command == "pending" || command == "cancel";
    std::string device;
    try {
        device = DEVICE_IDENTITY(tool.device_choice());
    } catch (const ToolError&) {
        if (!needs_daemon) return std::nullopt; // the command names the missing device itself
    }
    std::string path, error, reply;
    if (!posix::daemon_socket_path(path, error, false, tool.config.name)) return std::nullopt;
    bool none = false;
    // Where the client is: the daemon runs the command there.
    serve::Environment env;
    for (const char* name : serve::CLIENT_VARIABLES)
        if (const char* value = tool.host().env(name)) env[name] = value;
    const std::string folder = posix::working_folder();
    ClientSideFiles files(tool, folder); // read and made here, with the client's own rights
    serve::RunRequest request{args,           device,      folder, tool.host().progress_wanted(),
                              std::move(env), files.sent()};
    std::optional<serve::Answer> answer;
    const auto last = [&tool, &answer, &error](const std::string& line) {
        return TAKE_ANSWER_LINE(line, tool, answer, error);
    };
    for (;;) {
        if (!posix::call_daemon(path, serve::encode_request(request), reply, -1, none, error,
                                last)) {
            tool.progress_done();
            if (none) return std::nullopt;
            throw ToolError(EXIT_DEVICE, error);
        }
        // A daemon older than progress lines or the client's environment refuses the request:
        // asked again without (the command then runs in the daemon's environment and zone).
        if ((request.progress || request.env) && answer && answer->outcome.exit == EXIT_USAGE &&
            answer->outcome.err == "cp290: " + std::string(serve::REQUEST_FORMS) + "\n") {
            request.progress = false;
            request.env.reset();
            request.files.clear();
            continue;
        }
        break;
    }
    if (!answer) throw ToolError(EXIT_DEVICE, error);
    if (!answer->serves.empty()) return std::nullopt; // another device: its line is free
    files.write(answer->outcome);
    tool.out() << answer->outcome.out;
    tool.err() << answer->outcome.err;
    return answer->outcome.exit;
}

} // namespace halvo::tool
