// halvo_measure REPORT PROGRAM [ARGS...]: runs PROGRAM with this process's standard input,
// output and error, waits for it, and writes one JSON object to the file REPORT: its exit code,
// wall time, user and system CPU time and peak resident set size.
//
// Why a launcher of its own: the peak RSS that wait4() reports counts the memory of the process
// that called exec, before exec. Forked from the Python runner, the program would inherit the
// interpreter's 17 MB as its "peak". This launcher is linked statically and uses the C library
// alone, so what it lends its child before exec is a few hundred KiB, which it measures and
// reports as `floor_kib`: a peak at the floor means the program's own was no higher.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long resident_kib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kib;
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double since(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: halvo_measure REPORT PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (!report) {
        std::fprintf(stderr, "halvo_measure: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    const long floor_kib = resident_kib();
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "halvo_measure: cannot fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (child == 0) {
        std::fclose(report);
        execv(argv[2], argv + 2);
        std::fprintf(stderr, "halvo_measure: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR) {
            std::fprintf(stderr, "halvo_measure: wait4: %s\n", std::strerror(errno));
            return 2;
        }
    const double wall = since(start);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(report,
                 "{\"exit\": %d, \"wall\": %.6f, \"user\": %.6f, \"system\": %.6f, "
                 "\"maxrss_kib\": %ld, \"floor_kib\": %ld}\n",
                 code, wall, seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss,
                 floor_kib);
    return std::fclose(report) == 0 ? 0 : 2;
}
