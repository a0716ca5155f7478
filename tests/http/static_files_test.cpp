// The page's own files as served (versioned names, immutable, gzip where it is taken, the icon
// and the manifest) and the page itself (its state inside it, cached only with a check).
#include "tool/http/compress.h"
#include "tool/http/static_files.h"
#include "web_app_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <regex>

namespace halvo::web {
namespace {

// Checks gzip negotiation and the serving of the page and its files at two levels: the helpers
// called directly on handmade requests and answers, and whole answers taken from the fixture's
// app. Tests on the app call open() first, since it builds the app, and then session() where the
// page itself is wanted, because that needs the cookie; the files are asked for without one.
// request() leaves the accept-encoding header out when given an empty string, so that stands for a
// client that names no coding. Whatever comes back packed is unpacked again and compared with the
// plain bytes.
HttpRequest request(const std::string& path, const std::string& accept = "") {
    HttpRequest r{"GET", path, "", {{"host", "127.0.0.1:8290"}}, ""};
    if (!accept.empty()) r.headers.emplace_back("accept-encoding", accept);
    return r;
}

TEST(Compress, AcceptEncodingIsReadByItsCodingsAndTheirWeights) {
    // A weight of zero refuses a coding, and a coding is matched as a whole word whatever its
    // case: "GZIP" counts, "gzipped" does not. The star covers gzip unless its own weight is zero.
    const std::pair<const char*, bool> cases[] = {
        {"gzip", true},
        {"gzip, deflate, br", true},
        {"br;q=1, gzip;q=0.5", true},
        {"GZIP", true},
        {"*", true},
        {"x-gzip", true},
        {"gzip;q=0", false},
        {"gzip; q=0.0", false},
        {"deflate, br", false},
        {"identity", false},
        {"gzipped", false},
        {"", false},
        {"br, *;q=0", false},
    };
    for (const auto& [header, takes] : cases)
        EXPECT_EQ(ACCEPTS_GZIP(request("/", header)), takes) << header;
    EXPECT_FALSE(ACCEPTS_GZIP(request("/")));
}

TEST(Compress, AnAnswerIsCompressedOnlyWhenTakenTextAndWorthIt) {
    // One letter repeated 4000 times packs very small, so the check below that the body shrank
    // cannot fail on the choice of text.
    const std::string text(4000, 'a');
    struct Case {
        std::string type, body, accept;
        bool stream, compressed;
    };
    const Case cases[] = {
        {"text/html; charset=utf-8", text, "gzip", false, true},
        {"application/json", text, "gzip", false, true},
        {"image/svg+xml", text, "gzip", false, true},
        {"text/html; charset=utf-8", text, "", false, false},        // not asked for
        {"text/html; charset=utf-8", "short", "gzip", false, false}, // too small to be worth it
        {"image/png", text, "gzip", false, false},                   // already packed
        {"text/event-stream", text, "gzip", true, false},            // a stream goes as it comes
    };
    for (const Case& c : cases) {
        HttpResponse r{200, c.type, {}, c.body};
        r.stream = c.stream;
        // The answer is changed in place: header and body must change together, or neither may.
        // The branches below hold both sides of that, a packed body that unpacks to the original
        // or a body left byte for byte as it was.
        COMPRESS_ANSWER(request("/", c.accept), r);
        const bool gzip =
            std::count(r.headers.begin(), r.headers.end(),
                       std::pair<std::string, std::string>{"Content-Encoding", "gzip"});
        EXPECT_EQ(gzip, c.compressed) << c.type << " " << c.accept;
        std::string back;
        if (c.compressed) {
            EXPECT_LT(r.body.size(), c.body.size());
            ASSERT_TRUE(GUNZIP(r.body, back));
            EXPECT_EQ(back, c.body);
        } else {
            EXPECT_EQ(r.body, c.body);
        }
    }
    std::string back;
    EXPECT_FALSE(GUNZIP(GZIP(text).substr(0, 20), back)); // cut short
    EXPECT_FALSE(GUNZIP("not gzip at all", back));
}

TEST_F(WebAppTest, ThePageNamesItsFilesByTheirBytesAndEachIsServedOnceForGood) {
    open();
    const auto [cookie, token] = session();
    HttpRequest page_request = request("/", "gzip");
    // Without the session's cookie "/" is answered 401, and there would be no page to read names
    // from.
    page_request.headers.emplace_back("cookie", cookie);
    const HttpResponse page = app->handle(page_request);
    EXPECT_EQ(header(page, "Content-Encoding"), "gzip");
    EXPECT_EQ(header(page, "Cache-Control"), "private, no-cache");
    EXPECT_NE(header(page, "Content-Security-Policy").find("manifest-src 'self'"),
              std::string::npos);
    std::string html;
    ASSERT_TRUE(GUNZIP(page.body, html));
    // Every file the page names is a versioned one, served with its type, for good.
    const std::regex named(R"((?:href|src)="/([a-z0-9-]+)\.([0-9a-f]{12})\.([a-z]+)\")");
    std::vector<std::string> seen;
    // The match's groups are the stem, the twelve hash digits and the extension. They are joined
    // again into the address to fetch, while `seen` keeps the name without the hash, such as
    // app.css.
    for (auto it = std::sregex_iterator(html.begin(), html.end(), named);
         it != std::sregex_iterator(); ++it) {
        const std::string versioned = (*it)[1].str() + "." + (*it)[2].str() + "." + (*it)[3].str();
        seen.push_back((*it)[1].str() + "." + (*it)[3].str());
        const HttpResponse plain = app->handle(request("/" + versioned));
        EXPECT_EQ(plain.status, 200) << versioned;
        EXPECT_EQ(header(plain, "Cache-Control"), "public, max-age=31536000, immutable");
        const HttpResponse packed = app->handle(request("/" + versioned, "gzip, br"));
        if (plain.type.starts_with("image/png")) {
            EXPECT_EQ(packed.body, plain.body) << versioned;
        } else {
            EXPECT_EQ(header(packed, "Content-Encoding"), "gzip") << versioned;
            std::string back;
            ASSERT_TRUE(GUNZIP(packed.body, back)) << versioned;
            EXPECT_EQ(back, plain.body) << versioned;
        }
        // The name is the bytes': another hash is no file.
        std::string other = versioned;
        // The first hash digit follows the first dot, as a stem holds none. A 0 becomes 1 and any
        // other digit becomes 0, so the name keeps its valid form and yet always differs from the
        // real one.
        other[other.find('.') + 1] = other[other.find('.') + 1] == '0' ? '1' : '0';
        EXPECT_NE(app->handle(request("/" + other)).status, 200) << other;
    }
    // Sorting takes the order within the page out of the comparison. Repeats are kept, so a file
    // named twice in the page would fail here.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"app.css", "app.js", "icon-192.png", "icon.svg",
                                              "manifest.webmanifest"}));
    EXPECT_EQ(app->handle(request("/app.js")).type, "text/javascript; charset=utf-8");
    // The icon where browsers look for it unasked, and the manifest's icons are served.
    const HttpResponse favicon = app->handle(request("/favicon.ico"));
    EXPECT_EQ(favicon.status, 200);
    EXPECT_EQ(favicon.type, "image/png");
    const auto manifest = nlohmann::json::parse(
        app->handle(request("/" + VERSIONED_NAME("manifest.webmanifest"))).body);
    EXPECT_EQ(manifest["start_url"], "/");
    for (const auto& icon : manifest["icons"])
        EXPECT_EQ(app->handle(request(icon["src"].get<std::string>())).status, 200) << icon;
    // An unchanged file is not sent again.
    HttpRequest again = request("/" + VERSIONED_NAME("app.css"));
    // The tag is taken from the plain name and sent with the versioned one, so both names must
    // give the same ETag for the 304 to come.
    again.headers.emplace_back("if-none-match", header(app->handle(request("/app.css")), "ETag"));
    EXPECT_EQ(app->handle(again).status, 304);
}

// The script is joined at build time from its parts (page/app/): the whole is strict only when
// the part that says so comes first, before any statement of another.
TEST(StaticFiles, TheJoinedScriptIsStrictFromItsFirstStatement) {
    const StaticFile* script = STATIC_FILE_AT("/" + VERSIONED_NAME("app.js"));
    ASSERT_NE(script, nullptr);
    std::string_view rest = script->bytes;
    // Skips the leading comment lines only; a blank line before the directive would fail the test.
    // The search for a newline also ends the loop: on a last line without one, npos + 1 wraps to
    // 0, nothing would be removed and the loop would never finish.
    while (rest.starts_with("//") && rest.find('\n') != std::string_view::npos)
        rest.remove_prefix(rest.find('\n') + 1);
    EXPECT_TRUE(rest.starts_with("'use strict';\n")) << rest.substr(0, 80);
}

TEST_F(WebAppTest, TheStateComesInsideThePageAndNoTextInItEndsItsScript) {
    open();
    // Logged before the page is fetched, so that the hostile text is part of the state embedded in
    // it.
    app->log_line("</script><script>window.ran = 1</script><!--");
    const auto [cookie, token] = session();
    const std::string html = get("/", {{"cookie", cookie}}).body;
    const std::string open_tag = "<script type=\"application/json\" id=\"initial\">";
    const std::size_t from = html.find(open_tag);
    ASSERT_NE(from, std::string::npos);
    const std::size_t body = from + open_tag.size();
    // The first closing tag after the opening one is where a browser ends the script too. Had the
    // log line been written raw, the cut would fall inside it and the JSON would not parse.
    const std::size_t to = html.find("</script>", body);
    const std::string embedded = html.substr(body, to - body);
    EXPECT_EQ(embedded.find('<'), std::string::npos);
    const auto state = nlohmann::json::parse(embedded);
    // Compared as parsed values, since the embedded text may escape characters that state_json()
    // writes plainly. The log line must still come back with its real "<" characters.
    EXPECT_EQ(state, nlohmann::json::parse(app->state_json()));
    EXPECT_EQ(state["log"].back(), "</script><script>window.ran = 1</script><!--");
    EXPECT_EQ(state["units"][0]["name"], "porch");
}

} // namespace
} // namespace halvo::web
