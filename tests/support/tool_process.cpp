/*
 * Spawns the command, turns its wait status into one number, and finds or reaps what it leaves
 * behind. The cleanup functions see only children of this process, so BecomeSubreaper has to run
 * before the command can leave orphans. NoProcessLeft reaps any child, so an exit status that
 * matters must be collected with WaitForExit or InterruptAndWait first.
 */
#include "support/tool_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ich6::test {

void BecomeSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// Returns -1 when the spawn fails. Callers must check for that before signalling or waiting,
// because kill and waitpid take -1 to mean many processes rather than one.
pid_t StartTool(const std::vector<std::string>& args, const std::string& stdoutPath, const std::string& stderrPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{ICH6_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in `all`, which must stay unchanged until the spawn
    // returns.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, ICH6_TOOL_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

namespace {

// An exit code passes through unchanged; an end by SIGINT (2) gives 130, by SIGKILL (9) 137.
int ExitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

int WaitForExit(pid_t pid) {
    int status = 0;
    // A signal arriving here only restarts the wait. Other errors, such as a pid that was already
    // reaped, give -1.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return ExitStatusOf(status);
}

#if defined(__SANITIZE_THREAD__)
// GCC defines a macro for this build, while Clang answers through __has_feature, tested in a
// nested #if so that compilers lacking it never parse the call.
#define ICH6_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ICH6_THREAD_SANITIZER 1
#endif
#endif

int InterruptAndWait(pid_t pid, int sig) {
    ::kill(pid, sig);
#ifdef ICH6_THREAD_SANITIZER
    using namespace std::chrono_literals;
    auto next = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        int status = 0;
        // Returns 0 while the process still runs. Once ended, it keeps its pid until reaped here,
        // so a repeated signal cannot reach an unrelated process.
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return ExitStatusOf(status);
        if (got < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= next) {
            std::fprintf(stderr, "note: %s sent again to process %d, which had not ended\n", strsignal(sig),
                         static_cast<int>(pid));
            ::kill(pid, sig);
            next += 5s;
        }
        std::this_thread::sleep_for(10ms);
    }
#else
    return WaitForExit(pid);
#endif
}

// The condition is tested before the clock, so a zero bound still tests it once, and a change
// during the last sleep is noticed.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void KillLeftovers() {
    const std::string me = std::to_string(::getpid());
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        // Only the all-digit names in /proc are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (name) state ppid ...: the name may hold spaces, so read after the last ')'.
        const size_t close = line.rfind(')');
        // A process that vanished since the listing yields an empty line and is skipped.
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        // Matches direct children only, which includes orphans already handed to this process.
        if (ppid == me) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
    // Killed children stay as zombies until reaped, which this does for up to ten seconds.
    NoProcessLeft(std::chrono::seconds(10));
}

bool NoProcessLeft(std::chrono::milliseconds bound) {
    return WaitUntil(
        [] {
            for (;;) {
                int status = 0;
                const pid_t r = ::waitpid(-1, &status, WNOHANG);
                // Keeps reaping while ended children turn up. A result of 0 means some still run,
                // so the poll goes on; only ECHILD, no children at all, counts as done.
                if (r > 0) continue;
                return r < 0 && errno == ECHILD;
            }
        },
        bound);
}

}  // namespace ich6::test
