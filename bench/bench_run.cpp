// ich6_bench_run N COMMAND [ARGS...]: runs COMMAND N times, one after the
// other, with its standard output and error thrown away, and prints three
// numbers: the shortest wall time and the shortest CPU time (user + system,
// of the command and its children) of one run, in seconds, and the largest
// peak resident memory of any run, in KiB. Measured through wait4, so that
// every command, ours or not, is measured the same way. Exits 1 if any run
// fails.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ich6_bench_run N COMMAND [ARGS...]\n");
        return 4;
    }
    const int runs = std::atoi(argv[1]);
    double bestWall = -1, bestCpu = -1;
    long peakKb = 0;
    for (int i = 0; i < (runs > 0 ? runs : 1); ++i) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("ich6_bench_run: fork");
            return 1;
        }
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execvp(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid) {
            std::perror("ich6_bench_run: wait4");
            return 1;
        }
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "ich6_bench_run: %s failed\n", argv[2]);
            return 1;
        }
        const double cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        if (bestWall < 0 || wall.count() < bestWall) bestWall = wall.count();
        if (bestCpu < 0 || cpu < bestCpu) bestCpu = cpu;
        if (usage.ru_maxrss > peakKb) peakKb = usage.ru_maxrss;
    }
    std::printf("%.6f %.6f %ld\n", bestWall, bestCpu, peakKb);
    return 0;
}
