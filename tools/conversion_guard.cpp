#include "tools/conversion_guard.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "tools/command.h"
#include "tools/interruption.h"

#if defined(__SANITIZE_ADDRESS__)
#define ICH6_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ICH6_SANITIZED 1
#endif
#endif
// In a sanitizer build every call that does not return (_exit) is
// preceded by the run-time library's own bookkeeping, which reads files
// through stdio and allocates: from a signal that interrupted an
// allocation, it waits forever for the allocator's lock. The handlers touch
// nothing the sanitizers need to see, so they are left uninstrumented.
#ifdef ICH6_SANITIZED
#define ICH6_NOT_SANITIZED __attribute__((no_sanitize("address", "undefined")))
#else
#define ICH6_NOT_SANITIZED
#endif

#ifdef ICH6_SANITIZED
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#endif

namespace ich6::tools {

namespace {

// What a child of its own dies of, besides the signals below: each is
// reported as the conversion's crash.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ};
constexpr int kInterruptingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The time limit's timer (ITIMER_REAL) raises it.
constexpr int kTimeLimitSignal = SIGALRM;

// A signal the guard takes over while it is armed, and how it ends the
// conversion.
struct Ending {
    int sig = 0;
    int status = kExitInternal;
    std::string message;
    struct sigaction previous {};
    bool taken = false;  // its action is the guard's
};

Ending EndingOf(int sig, int status, std::string message) {
    Ending e;
    e.sig = sig;
    e.status = status;
    e.message = std::move(message);
    return e;
}

struct Armed {
    std::string temporary;
    std::string unfinishedMessage;
    std::vector<Ending> endings;
};

// Set while a conversion is guarded; read by the handlers, which only ever
// read what it points to.
std::atomic<const Armed*> g_armed{nullptr};
static_assert(std::atomic<const Armed*>::is_always_lock_free);

// The handlers' own stack, so that a filter that ran out of its stack is
// still reported.
alignas(64) char g_stack[64 * 1024];

ICH6_NOT_SANITIZED void RemoveTemporary(const Armed& a) {
    if (!a.temporary.empty()) ::unlink(a.temporary.c_str());
}

ICH6_NOT_SANITIZED void WriteToStandardError(const std::string& s) {
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

ICH6_NOT_SANITIZED void OnEnding(int sig) {
    if (const Armed* a = g_armed.load()) {
        for (const Ending& e : a->endings) {
            if (e.sig != sig) continue;
            RemoveTemporary(*a);
            WriteToStandardError(e.message);
            ::_exit(e.status);
        }
    }
    // Not one of ours after all: what the signal does by default.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// A filter that calls exit() ends the command in the middle of the
// conversion: its unfinished output goes and the command fails, whatever
// status the filter gave (an output it had started is not a result).
ICH6_NOT_SANITIZED void EndUnfinishedAtExit() {
    if (const Armed* a = g_armed.load()) {
        RemoveTemporary(*a);
        WriteToStandardError(a->unfinishedMessage);
        ::_exit(kExitInternal);
    }
}

#ifdef ICH6_SANITIZED
void RemoveUnfinished() {
    if (const Armed* a = g_armed.load()) RemoveTemporary(*a);
}

// A sanitizer's report ends the process through the run-time library's
// own exit, which calls the callback set in that library; with several
// such libraries loaded (one per sanitizer) each has its own.
int SetDeathCallback(dl_phdr_info* info, size_t, void*) {
    if (std::strstr(info->dlpi_name, "san") == nullptr) return 0;
    if (void* lib = ::dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD)) {
        using Set = void (*)(void (*)());
        if (auto set = reinterpret_cast<Set>(::dlsym(lib, "__sanitizer_set_death_callback"))) set(RemoveUnfinished);
        ::dlclose(lib);
    }
    return 0;
}
#endif

sigset_t AsynchronousSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kInterruptingSignals) sigaddset(&set, sig);
    sigaddset(&set, kTimeLimitSignal);
    return set;
}

class Guard {
public:
    explicit Guard(const GuardedEnds& ends) : timed_(ends.timeout.count() > 0) {
        armed_.temporary = ends.temporary;
        armed_.unfinishedMessage = ends.unfinishedMessage;
        for (int sig : kCrashSignals) armed_.endings.push_back(EndingOf(sig, kExitInternal, ends.crashMessage(sig)));
        if (ends.toStandardOutput)
            armed_.endings.push_back(EndingOf(SIGPIPE, kExitOutput, ""));
        else
            armed_.endings.push_back(EndingOf(SIGPIPE, kExitInternal, ends.crashMessage(SIGPIPE)));
        for (int sig : kInterruptingSignals)
            armed_.endings.push_back(EndingOf(sig, InterruptedStatus(sig), ends.interruptionMessage(sig)));
        if (timed_) {
            armed_.endings.push_back(EndingOf(kTimeLimitSignal, kExitTimeLimit, ends.timeLimitMessage));
            const auto ms = ends.timeout.count();
            limit_.it_value.tv_sec = static_cast<time_t>(ms / 1000);
            limit_.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
        }
    }
    ~Guard() { Disarm(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // False, disarmed again, when an interruption came before.
    bool Arm() {
        static const bool atExit = std::atexit(EndUnfinishedAtExit) == 0;
        (void)atExit;
#ifdef ICH6_SANITIZED
        static const int sanitizers = ::dl_iterate_phdr(SetDeathCallback, nullptr);
        (void)sanitizers;
#endif
        const sigset_t held = AsynchronousSignals();
        sigset_t saved;
        ::sigprocmask(SIG_BLOCK, &held, &saved);
        g_armed.store(&armed_);
        live_ = true;
        stack_t stack{};
        stack.ss_sp = g_stack;
        stack.ss_size = sizeof g_stack;
        stackTaken_ = ::sigaltstack(&stack, &previousStack_) == 0;
        struct sigaction sa {};
        sa.sa_handler = OnEnding;
        sigemptyset(&sa.sa_mask);
        for (const Ending& e : armed_.endings) sigaddset(&sa.sa_mask, e.sig);
        // Every signal of the guard's is held while a handler runs, so a
        // handler that faulted itself ends the process as the signal would.
        // (No SA_RESETHAND: under ThreadSanitizer, whose own handler the
        // kernel then resets, a signal was taken and never delivered.)
        sa.sa_flags = SA_ONSTACK;
        for (Ending& e : armed_.endings) {
            e.taken = ::sigaction(e.sig, &sa, &e.previous) == 0;
            // What is ignored stays ignored, as in a child. (The signals
            // that come from outside are held meanwhile, and one that came
            // is dropped when it is ignored again.)
            if (e.taken && !(e.previous.sa_flags & SA_SIGINFO) && e.previous.sa_handler == SIG_IGN) {
                ::sigaction(e.sig, &e.previous, nullptr);
                e.taken = false;
            }
        }
        const bool interrupted = InterruptingSignal() != 0;
        if (interrupted)
            Disarm();
        else if (timed_)
            ::setitimer(ITIMER_REAL, &limit_, nullptr);
        ::sigprocmask(SIG_SETMASK, &saved, nullptr);
        return !interrupted;
    }

    void Disarm() {
        if (!live_) return;
        // First, while its handler is still there: a limit that passes
        // now is still the limit, and none is left pending afterwards.
        if (timed_) {
            const itimerval off{};
            ::setitimer(ITIMER_REAL, &off, nullptr);
        }
        const sigset_t held = AsynchronousSignals();
        sigset_t saved;
        ::sigprocmask(SIG_BLOCK, &held, &saved);
        for (Ending& e : armed_.endings)
            if (e.taken) ::sigaction(e.sig, &e.previous, nullptr);
        if (stackTaken_) ::sigaltstack(&previousStack_, nullptr);
        g_armed.store(nullptr);
        live_ = false;
        // An interruption that came meanwhile is the watch's again.
        ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    }

private:
    Armed armed_;
    bool timed_;
    itimerval limit_{};
    bool live_ = false;
    bool stackTaken_ = false;
    stack_t previousStack_{};
};

}  // namespace

std::optional<int> RunGuarded(const GuardedEnds& ends, const std::function<int()>& work) {
    Guard guard(ends);
    if (!guard.Arm()) return std::nullopt;
    int status = kExitInternal;
    // As a child of its own says it.
    try {
        status = work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ich6: internal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "ich6: internal error\n");
    }
    return status;
}

}  // namespace ich6::tools
