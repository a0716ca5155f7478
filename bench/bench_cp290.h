// `halvo_bench cp290`: one cp290 command in-process on the paced simulated CP-290, to count what
// the line cannot show: the bytes both ways and the device's own delays, the wire-time bound of
// the paced cp290 rows. The same command table and client as the built `cp290`.
#pragma once

namespace halvo::bench {

// argv: --events N, then the command's arguments. Prints one JSON object on standard output.
int run_cp290(int argc, char** argv);

} // namespace halvo::bench
