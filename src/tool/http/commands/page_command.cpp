/*
 * Reads the secret file in which the daemon keeps its page's address and token, joins the two into
 * one URL and prints it. With the flag set it also writes a small HTML page that redirects to that
 * URL and has xdg-open show it. Each failure becomes a ToolError with EXIT_DEVICE, and the URL is
 * printed before the browser is tried, so a failed start still leaves it on the terminal.
 */
#include "tool/http/commands/page_command.h"

#include "platform/posix/daemon/unix_socket.h"
#include "platform/posix/files/secret_file.h"
#include "platform/posix/process/run_program.h"
#include "tool/client/error.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace halvo::tool {

namespace {

// A page that sends the browser on to `url`: what xdg-open is given, so that the token is in no
// command line (another user's `ps` would see one).
std::string redirect_page(const std::string& url) {
    // The URL stands in twice: the refresh goes there after 0 seconds, and the link serves a
    // browser that does not follow the refresh.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           url + "\"><title>CP-290</title></head>\n<body><p><a href=\"" + url +
           "\">Open the CP-290's page</a></p></body></html>\n";
}

Command page() {
    return {
        "page", "[--open]", "the address that opens the daemon's page on this host, with its key",
        [](CLI::App& app) {
            // Shared because the flag is written while the command line is parsed and read only
            // when the handler runs, after this lambda has returned.
            auto open = std::make_shared<bool>(false);
            app.add_flag("--open", *open,
                         "and open it in the desktop's browser (xdg-open), by a file only "
                         "you can read, so that the key is in no command line");
            return Handler([open](Tool& tool) {
                std::string path, error;
                if (!posix::page_address_path(path, error, false, tool.config.name))
                    throw ToolError(EXIT_DEVICE, error);
                const posix::SecretFileRead read = posix::READ_SECRET_FILE(path, "the page's key");
                // ENOENT and EACCES come before the general case because each has its own advice
                // for the user; `problem` is looked at only once there is no errno to report.
                if (read.error == ENOENT)
                    throw ToolError(EXIT_DEVICE,
                                    "no page here: no daemon serves one on loopback for "
                                    "this user (cp290 serve --http PORT); " +
                                        path + " is missing");
                if (read.error == EACCES)
                    throw ToolError(EXIT_DEVICE,
                                    path + ": " + std::strerror(read.error) +
                                        ": the page's key is its daemon's user's alone (the "
                                        "system service's: log in with http_password)");
                if (read.error != 0)
                    throw ToolError(EXIT_DEVICE, path + ": " + std::strerror(read.error));
                if (!read.problem.empty()) throw ToolError(EXIT_DEVICE, read.problem);
                // The address, then the token, a line each.
                const std::size_t end = read.text.find('\n');
                // Without a newline `end` is npos, so the whole text becomes the address and the
                // token stays empty, which the check below refuses.
                const std::string address = read.text.substr(0, end);
                std::string token =
                    end == std::string::npos ? std::string() : read.text.substr(end + 1);
                while (!token.empty() && token.back() == '\n') token.pop_back();
                // Lowercase hex needs no escaping, neither in the query nor in the HTML of
                // redirect_page. A second line break inside the token fails here too.
                if (address.empty() || token.empty() ||
                    token.find_first_not_of("0123456789abcdef") != std::string::npos)
                    throw ToolError(EXIT_DEVICE, path + " holds no page address");
                const std::string url = address + "?token=" + token;
                tool.out() << url << "\n";
                if (!*open) return EXIT_DONE;
                const std::string file = path + ".html";
                if (!posix::WRITE_SECRET_FILE(file, redirect_page(url), error))
                    throw ToolError(EXIT_DEVICE, error);
                // A negative code means `error` holds the reason; a positive one is reported as a
                // number, as in "ended with 3".
                const int code = posix::RUN_PROGRAM({"xdg-open", file}, error);
                if (code != 0)
                    throw ToolError(EXIT_DEVICE, (code < 0 ? error
                                                           : "xdg-open " + file + " ended with " +
                                                                 std::to_string(code)) +
                                                     ": open the address above in a browser");
                return EXIT_DONE;
            });
        }};
}

} // namespace

CommandList PAGE_COMMANDS() {
    return {page()};
}

} // namespace halvo::tool
