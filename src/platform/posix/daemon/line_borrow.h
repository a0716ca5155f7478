// The menu program's hold on a line that the daemon (`cp290 serve`) lent it. The connection the
// program asked over stays open while it runs; its end gives the line back, however the program
// ends: a normal exit, a crash, SIGKILL (the kernel closes it). The daemon then reopens the line
// and uploads the event table, which the person may have changed. The connection is not passed
// on to programs the menu program starts (close-on-exec), so a printer command cannot keep it.
#pragma once

#include <string>

namespace halvo::posix {

class LineBorrow {
  public:
    LineBorrow() = default;
    ~LineBorrow(); // gives the line back
    LineBorrow(const LineBorrow&) = delete;
    LineBorrow& operator=(const LineBorrow&) = delete;

    // Sends `request` (a line) to the daemon at `socket` and reads its answer line within
    // `limit_ms`; the connection is kept. False with the reason, `no_daemon` set when none
    // listens there.
    bool ask(const std::string& socket, const std::string& request, std::string& answer,
             int limit_ms, bool& no_daemon, std::string& error);
    bool held() const { return fd_ >= 0; }
    void give_back();

  private:
    int fd_ = -1;
};

} // namespace halvo::posix
