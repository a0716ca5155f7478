// The H19 byte stream that the terminal driver plays and the end-to-end test expects: the
// program's status screen, its invalid-input report, a page of the event list and a listing
// long enough to scroll. Written out by hand, so the test does not depend on the program's
// screens being right.
#pragma once

#include <string>

namespace halvo::script {

inline std::string at(int row, int column) {
    return std::string{0x1B, 'Y', static_cast<char>(row + 31), static_cast<char>(column + 31)};
}

inline std::string rev(const std::string& text) {
    return "\x1bp" + text + "\x1bq";
}

inline const std::string CLEAR = "\x1b"
                                 "E";
inline const std::string CRLF = "\r\n";
inline const std::string SELECTION_PROMPT = rev("Enter Selection:  >");

inline std::string status_screen() {
    std::string s = CLEAR;
    s += rev("       Z - 1 0 0 / C P - 2 9 0   X - 1 0");
    s += rev("   C O N T R O L   P R O G R A M        ");
    s += CRLF;
    s += rev("           HALVO   -   Version 1.1   -  ");
    s += rev("   for Linux: serial line or simulator  ");
    s += CRLF + CRLF;
    s += "Day & Time: MON  7:05            Base Housecode: A        ";
    s += "    12 Active Events";
    s += CRLF + CRLF + CRLF;
    s += "            SELECTION  MENU" + CRLF;
    s += "            ---------------" + CRLF;
    s += CRLF;
    const char* selections[] = {
        "             0 - Exit Program",
        "             1 - Set CP-290 Clock",
        "             2 - Set CP-290 Base Housecode",
        "             3 - Send Direct Command to CP-290",
        "             4 - Define Timer Event",
        "             5 - List All Timer Events",
        "             6 - Print All Timer Events",
        "             7 - Clear A Single Timer Event",
        "             8 - Clear All Timer Events",
        "             9 - Save Timer Events to Disk File",
        "            10 - Restore Timer Events from Disk File",
        "            11 - Run CP-290 Diagnostic Program",
    };
    for (const char* line : selections) s += line + CRLF;
    s += CRLF;
    s += at(24, 13) + SELECTION_PROMPT;
    return s;
}

// Shown while the program waits its three seconds.
inline std::string invalid_report() {
    return "\x1bj\x1bx1" + at(25, 30) + rev("*** Invalid Input ***") + "\a";
}

// The report taken away and the prompt asked again on the next line.
inline std::string report_erased() {
    return at(25, 30) + std::string(21, ' ') + "\x1by1\x1bk" + CRLF + SELECTION_PROMPT;
}

inline std::string list_header() {
    return CLEAR + rev("                     DAYS             UN") +
           rev("ITS -- 1111111  HOUSE                   ") + CRLF +
           rev("EVENT     MODE     SMTWTFS    TIME    12") +
           rev("34567890123456   CODE   FUNCTION   LEVEL") + CRLF;
}

inline std::string event_line(int n) {
    std::string number = std::to_string(n);
    std::string s = std::string(4 - number.size(), ' ') + number;
    s += n % 2 == 0 ? "      NORMAL" : "    SECURITY";
    s += "    MTWTF     7:05a   1 3  6 8 9 1    4     A";
    s += n % 3 == 0 ? "       DIM        7" : "        ON";
    return s;
}

// A full page: 20 events under the header, the pause on row 24.
inline std::string event_page() {
    std::string s = list_header();
    for (int n = 0; n < 20; ++n) s += CRLF + event_line(n);
    s += CRLF + rev("...type <RETURN> for more...");
    return s;
}

inline std::string event_list_end() {
    std::string s = list_header();
    for (int n = 20; n < 23; ++n) s += CRLF + event_line(n);
    s += CRLF + "23 Events Used, 105 Vacant Events" + CRLF;
    s += CRLF + CRLF + rev("...Type <RETURN> to Continue...");
    return s;
}

// Thirty lines after the pause: rows 1 to 24 scroll, the 25th line does not.
inline std::string scrolling_text() {
    std::string s = CRLF;
    for (int n = 1; n <= 30; ++n) s += "line " + std::to_string(n) + " " + rev("of 30") + CRLF;
    s += "\x1bx1" + at(25, 1) + rev("25th line");
    return s;
}

} // namespace halvo::script
