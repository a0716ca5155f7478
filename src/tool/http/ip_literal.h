// IP address literals as the kernel reads them (inet_pton's forms), without the host's library:
// the page's listen address is checked before anything binds it, and judged by its bytes (every
// address, loopback) rather than by how it is spelled.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvo::web {

// Four decimal numbers 0..255 apart by dots, none with a leading zero: `192.168.1.5`.
std::optional<std::array<std::uint8_t, 4>> IPV4_LITERAL(std::string_view text);
// Eight groups of one to four hex digits apart by colons, one run of zero groups perhaps written
// `::`, the last two perhaps as an IPv4 literal: `fe80::1`, `::ffff:192.168.1.5`.
std::optional<std::array<std::uint8_t, 16>> IPV6_LITERAL(std::string_view text);

} // namespace halvo::web
