/*
 * A loan lasts as long as fd_ stays open.
 */
#include "platform/posix/daemon/line_borrow.h"

#include "platform/posix/daemon/unix_socket.h"

#include <unistd.h>

namespace halvo::posix {

LineBorrow::~LineBorrow() {
    give_back();
}

bool LineBorrow::ask(const std::string& socket, const std::string& request, std::string& answer,
                     int limit_ms, bool& no_daemon, std::string& error) {
    // An earlier loan ends first; otherwise its descriptor would be overwritten and stay open.
    give_back();
    fd_ = ask_daemon(socket, request, answer, limit_ms, no_daemon, error);
    return fd_ >= 0;
}

void LineBorrow::give_back() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace halvo::posix
