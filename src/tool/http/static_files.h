// The page's own files as the server hands them out: each under a name that carries a hash of
// its bytes (app.3f2a9c01d2e4.js), so that a browser keeps it for good (Cache-Control:
// immutable) and a new build's file is a new name; compressed once (gzip) for the browsers that
// take it. The page refers to them through PAGE_NAMES. Besides them: /favicon.ico (the icon, as
// browsers ask for it by that name) and the web app manifest that names the icons. Pure.
#pragma once

#include "platform/http_message.h"

#include <optional>
#include <string>
#include <string_view>

namespace halvo::web {

struct StaticFile {
    std::string name;      // as in page/: app.js
    std::string versioned; // as served: app.<hash>.js
    std::string type;      // Content-Type
    std::string bytes;
    std::string gzip; // the same compressed, when that is smaller; else empty
};

// The file served at `path` ("/app.<hash>.js", "/app.js", "/favicon.ico"), or null.
const StaticFile* STATIC_FILE_AT(std::string_view path);
// The file's versioned name, by its plain one ("app.css" -> "app.<hash>.css").
const std::string& VERSIONED_NAME(std::string_view name);
// The answer for a static file, or none when `path` names no such file. A versioned name is
// immutable; a plain one (an older page's) must be asked again each time.
std::optional<HttpResponse> SERVE_STATIC(const HttpRequest& request);
// `html` with %CSS%, %JS%, %ICON_SVG%, %ICON_192% and %MANIFEST% replaced by the files' names.
std::string WITH_PAGE_NAMES(std::string_view html);

} // namespace halvo::web
