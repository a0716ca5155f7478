/*
 * Passes the command line to halvo_launch and returns its exit code.
 */
#include "main/launcher.h"

int main(int argc, char** argv) {
    return halvo::posix::halvo_launch(argc, argv);
}
