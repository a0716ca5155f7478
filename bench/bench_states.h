// `halvo_bench states`: the daemon's states file, how often it is written, on the simulated
// CP-290's clock (an hour passes in well under a second): the daemon's core listening on the
// paced simulated line, a front-panel report each minute, every write of the file counted.
#pragma once

namespace halvo::bench {

// argv: [--hours H]. Prints one JSON object on standard output.
int run_states(int argc, char** argv);

} // namespace halvo::bench
