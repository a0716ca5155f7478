// The page's listen address (`--http`, `http =`) on arbitrary text. The text as an address
// alone is taken exactly when the kernel reads it (inet_pton) as an address that is not every
// address. The whole text: it never crashes; a refusal
// says why and quotes what it refused; an address it takes is one IPv4 or bracketed IPv6 literal
// with a port of 1 to 65535, never one that means every address, loopback only when it is
// (the address as the kernel reads it: inet_pton); written as ADDR:PORT (or [IPV6]:PORT) it reads
// back the same, and the Host values the page accepts name that port.
#include "fuzz_check.h"
#include "tool/http/web_app.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using halvo::web::PARSE_LISTEN;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    // The input as an address alone, against the kernel's reading of it: taken exactly when
    // inet_pton reads it and it is not every address (for a text without brackets, which would
    // make it another form, and without a NUL, which ends inet_pton's text).
    if (text.find_first_of(std::string_view("[]\0", 3)) == std::string_view::npos) {
        const std::string alone(text);
        unsigned char v4[4] = {}, v6[16] = {};
        const bool reads_v4 = ::inet_pton(AF_INET, alone.c_str(), v4) == 1 &&
                              std::any_of(v4, v4 + 4, [](unsigned char b) { return b != 0; });
        const bool reads_v6 = ::inet_pton(AF_INET6, alone.c_str(), v6) == 1 &&
                              std::any_of(v6, v6 + 16, [](unsigned char b) { return b != 0; });
        std::string unused;
        FUZZ_CHECK(PARSE_LISTEN(alone + ":80", unused).has_value() == reads_v4,
                   "'" + alone + ":80' judged otherwise than inet_pton reads it");
        FUZZ_CHECK(PARSE_LISTEN("[" + alone + "]:80", unused).has_value() == reads_v6,
                   "'[" + alone + "]:80' judged otherwise than inet_pton reads it");
    }
    const auto listen = PARSE_LISTEN(text, error);
    if (!listen) {
        FUZZ_CHECK(!error.empty(), "a refusal without a reason");
        return 0;
    }
    const std::string& address = listen->address;
    FUZZ_CHECK(listen->port >= 1 && listen->port <= 65535, "a port outside 1 to 65535");
    FUZZ_CHECK(!address.empty() && address != "0.0.0.0" && address != "::",
               "an address of every address: " + address);
    const bool v6 = address.find(':') != std::string::npos;
    unsigned char bytes[16] = {};
    FUZZ_CHECK(::inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), bytes) == 1,
               "an address that is no literal: " + address);
    FUZZ_CHECK(std::any_of(bytes, bytes + (v6 ? 16 : 4), [](unsigned char b) { return b != 0; }),
               "an address of every address: " + address);
    // Loopback spares the page the rules for a page reached from elsewhere: only ever for an
    // address that is loopback.
    const unsigned char v6_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    FUZZ_CHECK(!listen->loopback ||
                   (v6 ? std::equal(bytes, bytes + 16, v6_loopback) : bytes[0] == 127),
               "loopback claimed for " + address);
    const std::string port = std::to_string(listen->port);
    const std::string again = (v6 ? "[" + address + "]" : address) + ":" + port;
    std::string second;
    const auto back = PARSE_LISTEN(again, second);
    FUZZ_CHECK(back && back->address == address && back->port == listen->port &&
                   back->loopback == listen->loopback,
               "'" + again + "' reads back otherwise: " + second);
    const auto hosts = listen->hosts();
    FUZZ_CHECK(!hosts.empty(), "no Host value is accepted");
    for (const std::string& host : hosts)
        FUZZ_CHECK(host.ends_with(":" + port), "a Host value of another port: " + host);
    return 0;
}
