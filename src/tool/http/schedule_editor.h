// The page's editor of the schedule the daemon keeps (config `schedule =`): the file's text with
// a version (ETag), a text checked as `cp290 schedule check` checks it with what saving it would
// change on the interface slot by slot (as `cp290 schedule diff`) and the week as it will run
// (as `cp290 schedule plot`), and the save, which replaces the file whole only when it is the
// version the editor opened. The daemon then applies the file as any change of it (its watch).
// Pure: the file is read and replaced through ScheduleFiles; the session and its token are
// checked by WebApp before any of these is called.
//
//   GET  /schedule         the text (text/plain) with its ETag; 404 when no schedule is kept
//   GET  /schedule/start   {"text": the interface's table as `schedule export` writes it,
//                           "config_line": the line that keeps a schedule}
//   POST /schedule/check   text=... [date=YYYY-MM-DD] -> {"errors":[{line,column,message}],
//                          "changes":[{slot,action,from,to}],"wire_seconds":X,"week_svg":SVG}
//   POST /schedule         text=..., If-Match: ETAG -> 200 (new ETag), 412 when the file changed
//                          since, 422 with the errors (nothing written), 409 when none is kept
#pragma once

#include "platform/http_message.h"
#include "tool/client/config.h"
#include "tool/schedule/resolve.h"
#include "tool/serve/daemon.h"

#include <functional>
#include <map>
#include <string>

namespace halvo::web {

struct ScheduleFiles {
    // The whole file; false with the reason (`missing` when there is none).
    std::function<bool(const std::string& path, std::string& text, bool& missing,
                       std::string& error)>
        read;
    // Replaces the file whole, in one rename, keeping its mode and owner; false with the reason.
    std::function<bool(const std::string& path, const std::string& text, std::string& error)>
        replace;
};

// The ETag of a file's bytes: it changes whenever they do.
std::string SCHEDULE_ETAG(const std::string& text);

class ScheduleEditor {
  public:
    // `offset`: the host's offset from UTC (for sun times and today's date).
    ScheduleEditor(serve::Daemon& daemon, const tool::Config& config, ScheduleFiles files,
                   schedule::UtcOffset offset);

    HttpResponse file() const;
    HttpResponse start() const;
    HttpResponse check(const std::map<std::string, std::string>& form) const;
    HttpResponse save(const std::map<std::string, std::string>& form, const std::string* if_match);

  private:
    std::optional<std::string> kept_file() const;
    schedule::When when_of(const std::string& date, std::string& error) const;

    serve::Daemon& daemon_;
    const tool::Config& config_;
    ScheduleFiles files_;
    schedule::UtcOffset offset_;
};

} // namespace halvo::web
