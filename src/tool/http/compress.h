// Compression of the page's answers (zlib's gzip), as a browser asks for it in Accept-Encoding.
// Pure.
#pragma once

#include "platform/http_message.h"

#include <string>
#include <string_view>

namespace halvo::web {

// gzip's bytes for `data` (level 9: the page's files are compressed once).
std::string GZIP(std::string_view data, int level = 9);
// The inverse, for tests and checks; false for what is no whole gzip stream.
bool GUNZIP(std::string_view data, std::string& out);
// True when the request's Accept-Encoding takes gzip (a q of 0 refuses it).
bool ACCEPTS_GZIP(const HttpRequest& request);
// Compresses the answer's body in place when the request takes gzip, the body is text (HTML,
// CSS, JavaScript, JSON, SVG, plain text) of 512 bytes or more and compression makes it smaller;
// names Accept-Encoding in Vary either way. An event stream is left as it is.
void COMPRESS_ANSWER(const HttpRequest& request, HttpResponse& answer);

} // namespace halvo::web
