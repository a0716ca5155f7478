/*
 * Builds the page's assets in memory once, on first use, and answers requests for them from that
 * one table. files() owns the table: each entry passes through made(), which derives its hashed
 * name and, for text types, a gzip copy. Lookups hand out pointers and references into it, which
 * stay good because the list is const once built. SERVE_STATIC() turns a lookup into a full,
 * revalidated or compressed answer, while WITH_PAGE_NAMES() writes the same hashed names into the
 * HTML, so the page and the server agree on them.
 */
#include "tool/http/static_files.h"

#include "tool/http/compress.h"
#include "tool/http/page.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace halvo::web {

namespace {

// 48 bits of FNV-1a: a name that changes with the bytes, the same on every start.
std::string hash_of(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) {
        // Through unsigned char, as a negative char would be sign-extended and flip the upper bits
        // of h too.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    char text[16];
    // The mask leaves at most 12 hex digits and the format pads to 12, so the text is 13 bytes
    // with its end mark and fits the 16.
    std::snprintf(text, sizeof text, "%012llx",
                  static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFull));
    return text;
}

// The hash goes in before the first dot: "app.css" has its dot at 3, giving "app" + "." + 12
// digits + ".css". The name must hold a dot; without one, substr(npos) throws std::out_of_range.
std::string with_hash(std::string_view name, std::string_view bytes) {
    const std::size_t dot = name.find('.');
    return std::string(name.substr(0, dot)) + "." + hash_of(bytes) + std::string(name.substr(dot));
}

StaticFile made(std::string name, std::string type, std::string bytes) {
    // Braced initialisers run left to right, so the hash is taken from `bytes` before the last
    // move empties it.
    StaticFile f{name, with_hash(name, bytes), std::move(type), std::move(bytes), {}};
    if (f.type.starts_with("text/") || f.type.starts_with("image/svg") ||
        f.type.starts_with("application/manifest")) {
        std::string packed = GZIP(f.bytes);
        // An empty result or one that is no smaller is dropped; f.gzip then stays empty, which
        // SERVE_STATIC() reads as "send it plain".
        if (!packed.empty() && packed.size() < f.bytes.size()) f.gzip = std::move(packed);
    }
    return f;
}

struct Files {
    std::vector<StaticFile> list;
    // The pointer aims into the vector, so a later push_back may leave it dangling. While the list
    // is being built, it is used within one expression only.
    const StaticFile* by_name(std::string_view name) const {
        for (const StaticFile& f : list)
            if (f.name == name) return &f;
        return nullptr;
    }
};

const Files& files() {
    // A function-local static: the first caller builds the list, later ones get the same object.
    static const Files all = [] {
        Files f;
        f.list.push_back(
            made("app.css", "text/css; charset=utf-8", std::string(PAGE_FILE("app.css"))));
        f.list.push_back(
            made("app.js", "text/javascript; charset=utf-8", std::string(PAGE_FILE("app.js"))));
        f.list.push_back(made("icon.svg", "image/svg+xml", std::string(PAGE_FILE("icon.svg"))));
        f.list.push_back(made("icon-192.png", "image/png", std::string(PAGE_FILE("icon-192.png"))));
        f.list.push_back(made("icon-512.png", "image/png", std::string(PAGE_FILE("icon-512.png"))));
        // Add to home screen: the page's name, its colours and its icons.
        const std::string manifest =
            "{\"name\":\"CP-290\",\"short_name\":\"CP-290\",\"start_url\":\"/\",\"scope\":\"/\","
            "\"display\":\"standalone\",\"background_color\":\"#f6f6f3\","
            "\"theme_color\":\"#1d4f91\",\"icons\":["
            "{\"src\":\"/" +
            f.by_name("icon-192.png")->versioned +
            "\",\"sizes\":\"192x192\",\"type\":\"image/png\"},"
            "{\"src\":\"/" +
            f.by_name("icon-512.png")->versioned +
            "\",\"sizes\":\"512x512\",\"type\":\"image/png\"},"
            "{\"src\":\"/" +
            f.by_name("icon.svg")->versioned +
            "\",\"sizes\":\"any\",\"type\":\"image/svg+xml\"}]}\n";
        // Last in the list, because its text needs the icons' versioned names: by_name() would
        // give null for an icon not yet added. A changed icon therefore changes the manifest's
        // bytes, and so its hash too.
        f.list.push_back(made("manifest.webmanifest", "application/manifest+json", manifest));
        return f;
    }();
    return all;
}

// The search goes on after the inserted text, so a `by` that contains `mark` is not replaced
// again. `mark` must not be empty: it would be found at each position without end.
std::string replaced_all(std::string text, std::string_view mark, std::string_view by) {
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

} // namespace

const StaticFile* STATIC_FILE_AT(std::string_view path) {
    if (!path.starts_with('/')) return nullptr;
    path.remove_prefix(1);
    // The PNG icon under another name. As this path is not the versioned one, SERVE_STATIC() has
    // it revalidated.
    if (path == "favicon.ico") return files().by_name("icon-192.png");
    for (const StaticFile& f : files().list)
        if (f.versioned == path || f.name == path) return &f;
    return nullptr;
}

const std::string& VERSIONED_NAME(std::string_view name) {
    // A static, so that the reference returned for an unknown name outlives the call.
    static const std::string none;
    const StaticFile* f = files().by_name(name);
    return f != nullptr ? f->versioned : none;
}

std::optional<HttpResponse> SERVE_STATIC(const HttpRequest& request) {
    const StaticFile* f = STATIC_FILE_AT(request.path);
    if (f == nullptr) return std::nullopt;
    // substr(1) cannot throw here: a file was found, so the path starts with '/'.
    const bool immutable = request.path.substr(1) == f->versioned;
    HttpResponse r{200,
                   f->type,
                   {{"X-Content-Type-Options", "nosniff"},
                    {"Cache-Control", immutable ? "public, max-age=31536000, immutable"
                                                : "public, max-age=0, must-revalidate"},
                    {"ETag", "\"" + hash_of(f->bytes) + "\""}},
                   f->bytes};
    if (!f->gzip.empty()) {
        // Sent with the plain body as well, so that a shared cache keeps the two forms apart.
        r.headers.emplace_back("Vary", "Accept-Encoding");
        if (ACCEPTS_GZIP(request)) {
            r.body = f->gzip;
            r.headers.emplace_back("Content-Encoding", "gzip");
        }
    }
    // Compared as one whole string with the quoted hash; any other value gets the full answer. The
    // headers set above stay on the 304.
    if (const std::string* match = request.header("if-none-match");
        match != nullptr && *match == "\"" + hash_of(f->bytes) + "\"") {
        r.status = 304;
        r.body.clear();
    }
    return r;
}

std::string WITH_PAGE_NAMES(std::string_view html) {
    std::string out(html);
    for (const auto& [mark, name] :
         {std::pair{"%CSS%", "app.css"}, std::pair{"%JS%", "app.js"},
          std::pair{"%ICON_SVG%", "icon.svg"}, std::pair{"%ICON_192%", "icon-192.png"},
          std::pair{"%MANIFEST%", "manifest.webmanifest"}})
        out = replaced_all(std::move(out), mark, VERSIONED_NAME(name));
    return out;
}

} // namespace halvo::web
