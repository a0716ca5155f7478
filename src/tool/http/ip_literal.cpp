/*
 * Parses IPv4 and IPv6 literals into bytes in network order, and gives none for text that does not
 * match in full. IPV6_LITERAL splits the text at its "::", has groups_of read each side, and
 * places the groups from both ends of a zeroed array; groups_of in turn uses IPV4_LITERAL for a
 * dotted ending.
 */
#include "tool/http/ip_literal.h"

#include "tool/http/hex_digit.h"

#include <vector>

namespace halvo::web {

std::optional<std::array<std::uint8_t, 4>> IPV4_LITERAL(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t part = 0; part < 4; ++part) {
        std::size_t digits = 0;
        int value = 0;
        // Stops after three digits, so value stays below 1000; a fourth digit is left in the text
        // and fails the test for a dot or for the end.
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3)
            value = value * 10 + (text[digits++] - '0');
        // A lone 0 is allowed, 01 is not.
        if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return std::nullopt;
        bytes[part] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
        if (part < 3) {
            if (!text.starts_with('.')) return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return bytes;
}

namespace {

// Groups apart by single colons, up to the end of `text`: one to four hex digits each, the last
// perhaps an IPv4 literal (two groups). None for anything else; an empty text is no groups.
std::optional<std::vector<std::uint16_t>> groups_of(std::string_view text) {
    std::vector<std::uint16_t> groups;
    if (text.empty()) return groups;
    for (;;) {
        const std::size_t colon = text.find(':');
        const std::string_view piece = text.substr(0, colon);
        if (colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
            const auto v4 = IPV4_LITERAL(piece);
            if (!v4) return std::nullopt;
            // Two bytes make one group: 192.168 gives 0xC0A8.
            groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
            groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
            return groups;
        }
        // An empty piece comes from a leading, trailing or doubled colon. This is also what
        // refuses a second "::", as in "1::2::3", whose tail is "2::3".
        if (piece.empty() || piece.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (const char c : piece) {
            const int digit = HEX_DIGIT(c);
            if (digit < 0) return std::nullopt;
            value = value << 4 | static_cast<unsigned>(digit);
        }
        groups.push_back(static_cast<std::uint16_t>(value));
        if (colon == std::string_view::npos) return groups;
        text.remove_prefix(colon + 1);
    }
}

} // namespace

std::optional<std::array<std::uint8_t, 16>> IPV6_LITERAL(std::string_view text) {
    const std::size_t gap = text.find("::");
    std::optional<std::vector<std::uint16_t>> head, tail;
    if (gap == std::string_view::npos) {
        head = groups_of(text);
        tail.emplace();
        if (!head || head->size() != 8) return std::nullopt;
    } else {
        head = groups_of(text.substr(0, gap));
        tail = groups_of(text.substr(gap + 2));
        // The gap stands for one zero group at least; an IPv4 literal ends the address only.
        if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
        if (text.substr(0, gap).find('.') != std::string_view::npos) return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    const auto put = [&bytes](std::size_t group, std::uint16_t value) {
        bytes[2 * group] = static_cast<std::uint8_t>(value >> 8);
        bytes[2 * group + 1] = static_cast<std::uint8_t>(value & 0xFF);
    };
    for (std::size_t i = 0; i < head->size(); ++i) put(i, (*head)[i]);
    // The tail is set against the end, and the zeros between are the gap. For "fe80::1" the head
    // fills group 0 and the tail group 8 - 1 + 0 = 7, so the last byte is 1.
    for (std::size_t i = 0; i < tail->size(); ++i) put(8 - tail->size() + i, (*tail)[i]);
    return bytes;
}

} // namespace halvo::web
