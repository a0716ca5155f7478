#include "tool/http/commands/page_command.h"

#include "platform/posix/daemon/unix_socket.h"
#include "platform/posix/files/secret_file.h"
#include "tool/client/error.h"

#include <cerrno>
#include <cstring>

namespace halvo::tool {

namespace {

Command page() {
    return {"page", "", "the address that opens the daemon's page on this host, with its key",
            [](CLI::App&) {
                return Handler([](Tool& tool) {
                    std::string path, error;
                    if (!posix::page_address_path(path, error, false, tool.config.name))
                        throw ToolError(EXIT_DEVICE, error);
                    const posix::SecretFileRead read =
                        posix::READ_SECRET_FILE(path, "the page's key");
                    if (read.error == ENOENT)
                        throw ToolError(EXIT_DEVICE,
                                        "no page here: no daemon serves one on loopback for "
                                        "this user (cp290 serve --http PORT); " +
                                            path + " is missing");
                    if (read.error != 0)
                        throw ToolError(EXIT_DEVICE, path + ": " + std::strerror(read.error));
                    if (!read.problem.empty()) throw ToolError(EXIT_DEVICE, read.problem);
                    // The address, then the token, a line each.
                    const std::size_t end = read.text.find('\n');
                    const std::string address = read.text.substr(0, end);
                    std::string token =
                        end == std::string::npos ? std::string() : read.text.substr(end + 1);
                    while (!token.empty() && token.back() == '\n') token.pop_back();
                    if (address.empty() || token.empty() ||
                        token.find_first_not_of("0123456789abcdef") != std::string::npos)
                        throw ToolError(EXIT_DEVICE, path + " holds no page address");
                    tool.out() << address << "?token=" << token << "\n";
                    return EXIT_DONE;
                });
            }};
}

} // namespace

CommandList PAGE_COMMANDS() {
    return {page()};
}

} // namespace halvo::tool
