// One hex digit's value, for the readers of a form's %-escapes and of IPv6 literals.
#pragma once

namespace halvo::web {

// 0 to 15 for 0-9, a-f, A-F; -1 for any other byte.
inline int HEX_DIGIT(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace halvo::web
