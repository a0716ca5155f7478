/*
 * Packs and unpacks gzip in memory with zlib and decides whether an HTTP answer is sent packed.
 * COMPRESS_ANSWER is the entry for answers: it looks at the type and the headers, then at the size
 * and at ACCEPTS_GZIP, and calls GZIP last, so the costly step runs only when its result may be
 * used. There is no shared state; each call sets up and ends its own z_stream.
 */
#include "tool/http/compress.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace halvo::web {

namespace {

constexpr int GZIP_WINDOW = 15 + 16; // zlib's window, with a gzip header and trailer
constexpr std::size_t SMALLEST = 512;

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool compressible(const std::string& type) {
    // A prefix match, so "text/html; charset=utf-8" passes with its parameter.
    return type.starts_with("text/") || type.starts_with("application/json") ||
           type.starts_with("application/manifest+json") || type.starts_with("image/svg+xml");
}

} // namespace

std::string GZIP(std::string_view data, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, GZIP_WINDOW, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound gives the largest size the output can reach, so the single Z_FINISH call below
    // can complete without a loop.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int done = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // An empty string means failure; even empty data packs to a header and a trailer.
    return done == Z_STREAM_END ? out : std::string();
}

bool GUNZIP(std::string_view data, std::string& out) {
    z_stream z{};
    if (inflateInit2(&z, GZIP_WINDOW) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    out.clear();
    int status = Z_OK;
    char buffer[16384];
    // Runs a buffer at a time, since the unpacked size is not known beforehand. On failure `out`
    // keeps what was unpacked so far.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (status == Z_BUF_ERROR && z.avail_in == 0) break; // ended before its trailer
    }
    // Bytes left after the trailer also make the input invalid.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

bool ACCEPTS_GZIP(const HttpRequest& request) {
    const std::string* header = request.header("accept-encoding");
    if (header == nullptr) return false;
    std::string_view rest = *header;
    while (!rest.empty()) {
        // With no comma left, `comma` is the rest's length, and the capped remove_prefix empties
        // the rest and ends the loop.
        const std::size_t comma = std::min(rest.find(','), rest.size());
        std::string_view item = trimmed(rest.substr(0, comma));
        rest.remove_prefix(std::min(comma + 1, rest.size()));
        const std::size_t semicolon = std::min(item.find(';'), item.size());
        const std::string coding = lower(trimmed(item.substr(0, semicolon)));
        if (coding != "gzip" && coding != "x-gzip" && coding != "*") continue;
        double q = 1.0;
        const std::string params = lower(item.substr(semicolon));
        if (const std::size_t at = params.find("q="); at != std::string::npos)
            q = std::strtod(params.c_str() + at + 2, nullptr);
        // The first item that names gzip, x-gzip or * decides: "br, gzip;q=0.5" passes over br and
        // gives true, "gzip;q=0" gives false.
        return q > 0;
    }
    return false;
}

void COMPRESS_ANSWER(const HttpRequest& request, HttpResponse& answer) {
    if (answer.stream || !compressible(answer.type)) return;
    for (const auto& [name, value] : answer.headers)
        if (name == "Content-Encoding") return;
    // Added before the size and the request are judged, because a cache must keep the variants
    // apart even when this answer goes out plain.
    answer.headers.emplace_back("Vary", "Accept-Encoding");
    if (answer.body.size() < SMALLEST || !ACCEPTS_GZIP(request)) return;
    std::string packed = GZIP(answer.body, 6);
    // An empty result is GZIP's failure; the plain body is then kept.
    if (packed.empty() || packed.size() >= answer.body.size()) return;
    answer.body = std::move(packed);
    answer.headers.emplace_back("Content-Encoding", "gzip");
}

} // namespace halvo::web
