// The page's files (page/index.html, login.html, app.css, and app.js, joined from the script's
// parts in page/app/), built into the program by CMake (embed.cmake writes their bytes into a
// generated source), so that the page needs no file from outside the daemon.
#pragma once

#include <string_view>

namespace halvo::web {

// The file's bytes, or empty for a name that is none of them.
std::string_view PAGE_FILE(std::string_view name);

} // namespace halvo::web
