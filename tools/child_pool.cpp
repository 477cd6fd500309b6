#include "tools/child_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <exception>
#include <thread>

#include "tools/interruption.h"

namespace ich6::tools {

using Clock = std::chrono::steady_clock;

unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

ChildPool::ChildPool(std::chrono::milliseconds timeout, bool captureStderr)
    : timeout_(timeout), capture_(captureStderr) {}

ChildPool::~ChildPool() { StopAll(); }

std::vector<size_t> ChildPool::StopAll() {
    std::vector<size_t> tags;
    for (Child& c : children_) ::kill(c.pid, SIGKILL);
    for (Child& c : children_) {
        int status = 0;
        while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {}
        ::close(c.pipe);
        tags.push_back(c.tag);
    }
    children_.clear();
    return tags;
}

void ChildPool::Start(size_t tag, std::function<int()> work) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ChildOutcome o;
        o.startError = std::string("cannot create a pipe: ") + std::strerror(errno);
        ready_.emplace_back(tag, std::move(o));
        return;
    }
    // Whatever stdio holds must not be written twice, once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = ::getpid();
    SignalsHeld held;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ChildOutcome o;
        o.startError = std::string("cannot start a process: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        ready_.emplace_back(tag, std::move(o));
        return;
    }
    if (pid == 0) {
        if (!PrepareChildSignals(parent)) ::_exit(1);
        held.Release();
        // The child: only its own pipe stays open; the other children's
        // read ends belong to the parent.
        ::close(fds[0]);
        for (const Child& c : children_) ::close(c.pipe);
        if (capture_) ::dup2(fds[1], STDERR_FILENO);
        int code = 1;
        try {
            code = work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ich6: internal error: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "ich6: internal error\n");
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    Child c{tag, pid, fds[0], Clock::time_point::max(), {}, false};
    if (timeout_.count() > 0) c.deadline = Clock::now() + timeout_;
    children_.push_back(std::move(c));
}

void ChildPool::Drain(Child& c) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(c.pipe, buf, sizeof buf);
        if (n > 0) {
            c.diagnostics.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // EOF, or nothing more for now
    }
}

bool ChildPool::Reap(Child& c, bool block, ChildOutcome* out) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(c.pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    Drain(c);
    ::close(c.pipe);
    out->diagnostics = std::move(c.diagnostics);
    if (c.killed) {
        out->kind = ChildOutcome::Kind::TimedOut;
    } else if (r > 0 && WIFEXITED(status)) {
        out->kind = ChildOutcome::Kind::Exited;
        out->code = WEXITSTATUS(status);
    } else if (r > 0 && WIFSIGNALED(status)) {
        out->kind = ChildOutcome::Kind::Signalled;
        out->code = WTERMSIG(status);
    } else {
        out->kind = ChildOutcome::Kind::Exited;
        out->code = 1;
    }
    return true;
}

std::vector<std::pair<size_t, ChildOutcome>> ChildPool::Wait() {
    const int wake = InterruptionDescriptor();
    while (ready_.empty() && !children_.empty() && InterruptingSignal() == 0) {
        std::vector<pollfd> fds;
        Clock::time_point next = Clock::time_point::max();
        bool tick = false;
        for (const Child& c : children_) {
            // A child that closed its pipe early is looked at every few
            // milliseconds instead.
            fds.push_back({c.pipeClosed ? -1 : c.pipe, POLLIN, 0});
            next = std::min(next, c.deadline);
            tick = tick || c.pipeClosed;
        }
        long long waitMs = -1;
        if (next != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            waitMs = std::max<long long>(0, std::min<long long>(left + 1, 60000));
        }
        if (tick && (waitMs < 0 || waitMs > 10)) waitMs = 10;
        // The wake-up descriptor comes last, after one entry per child.
        fds.push_back({wake, POLLIN, 0});
        const int r = ::poll(fds.data(), fds.size(), static_cast<int>(waitMs));
        fds.pop_back();
        if (r < 0 && errno != EINTR) break;
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < children_.size();) {
            Child& c = children_[i];
            if (r > 0 && (fds[i].revents & POLLIN)) Drain(c);
            if (r > 0 && (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL))) c.pipeClosed = true;
            if (now >= c.deadline && !c.killed) {
                ::kill(c.pid, SIGKILL);
                c.killed = true;
            }
            ChildOutcome o;
            // Only a killed child is waited for without looking first; it
            // cannot refuse SIGKILL.
            if (Reap(c, c.killed, &o)) {
                ready_.emplace_back(c.tag, std::move(o));
                children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
    }
    std::vector<std::pair<size_t, ChildOutcome>> out;
    out.swap(ready_);
    return out;
}

}  // namespace ich6::tools
