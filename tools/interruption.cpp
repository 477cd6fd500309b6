#include "tools/interruption.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ich6::tools {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, read by the loop that waits for children; the
// pipe wakes a poll() that started before the signal came.
volatile sig_atomic_t g_signal = 0;
int g_wake[2] = {-1, -1};
struct sigaction g_previous[3];
bool g_caught[3] = {false, false, false};

void OnSignal(int sig) {
    if (g_signal == 0) g_signal = sig;
    const int saved = errno;
    if (g_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);
    }
    errno = saved;
}

sigset_t HeldSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    return set;
}

}  // namespace

InterruptionWatch::InterruptionWatch() {
    g_signal = 0;
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocking read of standard input or a wait must
    // return, so that the interruption is seen at once.
    sa.sa_flags = 0;
    for (size_t i = 0; i < 3; ++i) {
        // A signal ignored from the start stays ignored: under nohup a
        // closed terminal must not stop the batch, nor Ctrl-C one started
        // in the background by a script.
        ::sigaction(kSignals[i], nullptr, &g_previous[i]);
        g_caught[i] = g_previous[i].sa_handler != SIG_IGN;
        if (g_caught[i]) ::sigaction(kSignals[i], &sa, nullptr);
    }
}

InterruptionWatch::~InterruptionWatch() {
    for (size_t i = 0; i < 3; ++i) {
        if (g_caught[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_caught[i] = false;
    }
    for (int& fd : g_wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

int InterruptingSignal() { return g_signal; }

int InterruptionDescriptor() { return g_wake[0]; }

int InterruptedStatus(int sig) { return 128 + sig; }

std::string SignalName(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "signal " + std::to_string(sig);
    }
}

SignalsHeld::SignalsHeld() {
    const sigset_t set = HeldSet();
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld() { Release(); }

void SignalsHeld::Release() {
    if (held_) ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
    held_ = false;
}

bool PrepareChildSignals(pid_t parent) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < 3; ++i)
        if (g_caught[i]) ::sigaction(kSignals[i], &sa, nullptr);
    // The child writes a temporary file that only the parent renames or
    // removes; without the parent nobody would, so the child must not
    // outlive it. A parent that died before this line is caught by the
    // check after it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int& fd : g_wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    return ::getppid() == parent;
}

}  // namespace ich6::tools
