#include "tools/child_pool.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>

#include "tools/interruption.h"

namespace ich6::tools {

using Clock = std::chrono::steady_clock;

namespace {
// A worker ends with it when its socket says what it should not.
constexpr int kWorkerProtocolFailure = 1;

// A descriptor that becomes readable once the process has ended, or -1
// where the system has none (then the caller looks every few
// milliseconds).
int ProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Reads what the descriptor holds for now (up to its end, or until nothing
// more is there), kept in `into` unless that is null.
void ReadWhatIsThere(int fd, std::string* into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            if (into != nullptr) into->append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // EOF, or nothing more for now
    }
}

// Whether the process has ended (waiting for it when block is set); its
// wait status in *status then, or -1 when the system could not say.
bool Ended(pid_t pid, bool block, int* status) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r < 0) *status = -1;
    return true;
}

// How a process that ended, or was killed for its time limit, is reported.
void SetEnd(int status, bool killed, ChildOutcome* out) {
    if (killed) {
        out->kind = ChildOutcome::Kind::TimedOut;
    } else if (status >= 0 && WIFEXITED(status)) {
        out->kind = ChildOutcome::Kind::Exited;
        out->code = WEXITSTATUS(status);
    } else if (status >= 0 && WIFSIGNALED(status)) {
        out->kind = ChildOutcome::Kind::Signalled;
        out->code = WTERMSIG(status);
    } else {
        out->kind = ChildOutcome::Kind::Exited;
        out->code = 1;
    }
}
// How long a wait for the processes may last: until the nearest deadline
// (-1, no limit, without one), at most a minute, and at most 10 ms while
// a process that has no descriptor must be looked at (tick).
int PollWait(Clock::time_point next, bool tick) {
    long long waitMs = -1;
    if (next != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        waitMs = std::max<long long>(0, std::min<long long>(left + 1, 60000));
    }
    if (tick && (waitMs < 0 || waitMs > 10)) waitMs = 10;
    return static_cast<int>(waitMs);
}
}  // namespace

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
        if (c.ended >= 0) ::close(c.ended);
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
    // The pipe ends before the child can be waited for; without a process
    // descriptor that says when it can, its status is looked at every few
    // milliseconds in between, which a single conversion would wait for.
    c.ended = ProcessDescriptor(pid);
    if (timeout_.count() > 0) c.deadline = Clock::now() + timeout_;
    children_.push_back(std::move(c));
}

void ChildPool::Drain(Child& c) { ReadWhatIsThere(c.pipe, &c.diagnostics); }

bool ChildPool::Reap(Child& c, bool block, ChildOutcome* out) {
    int status = 0;
    if (!Ended(c.pid, block, &status)) return false;
    Drain(c);
    ::close(c.pipe);
    if (c.ended >= 0) ::close(c.ended);
    out->diagnostics = std::move(c.diagnostics);
    SetEnd(status, c.killed, out);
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
            tick = tick || (c.pipeClosed && c.ended < 0);
        }
        // Then one process descriptor per child (-1, which poll skips, for
        // none).
        for (const Child& c : children_) fds.push_back({c.ended, POLLIN, 0});
        const int waitMs = PollWait(next, tick);
        // The wake-up descriptor comes last, after two entries per child.
        fds.push_back({wake, POLLIN, 0});
        const int r = ::poll(fds.data(), fds.size(), waitMs);
        fds.pop_back();
        if (r < 0 && errno != EINTR) break;
        const Clock::time_point now = Clock::now();
        // A process descriptor only wakes the wait: the look at each
        // child's status below then finds it ended.
        fds.resize(children_.size());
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

WorkerPool::WorkerPool(size_t workers, std::chrono::milliseconds timeout, Work work)
    : max_(std::max<size_t>(1, workers)), timeout_(timeout), work_(std::move(work)) {}

WorkerPool::~WorkerPool() { StopAll(); }

size_t WorkerPool::busy() const {
    size_t n = orphans_.size();
    for (const Worker& w : workers_) n += w.hand.size();
    return n;
}

bool WorkerPool::CanTake(bool queue) const {
    // A document that waited behind one whose worker ended goes first.
    if (!orphans_.empty()) return false;
    if (workers_.size() < max_) return true;
    for (const Worker& w : workers_) {
        if (!w.busy()) return true;
        if (queue && w.hand.size() < kDocumentsInHand && !w.spent() && !w.killed) return true;
    }
    return false;
}

WorkerPool::Stopped WorkerPool::StopAll() {
    Stopped stopped;
    for (Worker& w : workers_) ::kill(w.pid, SIGKILL);
    for (Worker& w : workers_) {
        int status = 0;
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {}
        CloseEnds(w);
        for (size_t k = 0; k < w.hand.size(); ++k) (k == 0 ? stopped.on : stopped.waiting).push_back(w.hand[k].tag);
    }
    for (const Handed& d : orphans_) stopped.waiting.push_back(d.tag);
    workers_.clear();
    orphans_.clear();
    return stopped;
}

void WorkerPool::Retire(size_t index) {
    Worker& w = workers_[index];
    ::kill(w.pid, SIGKILL);
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {}
    CloseEnds(w);
    workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(index));
}

// The worker's side: documents until the parent closes the socket. A
// message is the input's name and the output's and whether the output's
// name was looked at, a zero byte after each name; the answer is the exit
// status, sent once everything for the document has been done (its output
// written, to go along with the answer, or removed, and its standard
// error, whose end the answer says).
void WorkerPool::Serve(int socket, const Work& work) {
    // Each document's memory is freed at its end; handed back to the
    // system at once, as the allocator does by default past 128 KiB free,
    // it comes back as fresh zeroed pages for the next one: about 70 page
    // faults and half the system time of a 50 KB document. A worker keeps
    // up to this much free instead.
    ::mallopt(M_TRIM_THRESHOLD, kWorkerFreeMemoryKept);
    std::vector<char> buffer(1 << 17);
    for (;;) {
        ssize_t n;
        do {
            n = ::recv(socket, buffer.data(), buffer.size(), MSG_TRUNC);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) ::_exit(0);
        if (static_cast<size_t>(n) > buffer.size()) ::_exit(kWorkerProtocolFailure);
        const std::string message(buffer.data(), static_cast<size_t>(n));
        // input, zero, target, zero, '1' when the target was looked at.
        const size_t zero = message.find('\0');
        const size_t last = message.size() >= 2 ? message.size() - 2 : std::string::npos;
        if (zero == std::string::npos || last == std::string::npos || last < zero || message[last] != '\0')
            ::_exit(kWorkerProtocolFailure);
        WorkResult result;
        try {
            result = work(message.substr(0, zero), message.substr(zero + 1, last - zero - 1), message[last + 1] == '1');
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ich6: internal error: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "ich6: internal error\n");
        }
        std::fflush(stdout);
        std::fflush(stderr);
        // The status, where this document's standard error ends in the
        // file the parent reads it from, then the output's temporary name;
        // its descriptor goes along.
        const int32_t code = result.status;
        const int64_t textEnd = ::lseek(STDERR_FILENO, 0, SEEK_CUR);
        std::string answer(kAnswerHead, '\0');
        std::memcpy(answer.data(), &code, sizeof code);
        std::memcpy(answer.data() + sizeof code, &textEnd, sizeof textEnd);
        answer += result.temporary;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        iovec iov{answer.data(), answer.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (result.output >= 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &result.output, sizeof result.output);
        }
        ssize_t sent;
        do {
            sent = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (result.output >= 0) ::close(result.output);
        if (sent != static_cast<ssize_t>(answer.size())) ::_exit(kWorkerProtocolFailure);
    }
}

bool WorkerPool::StartWorker(Worker* w, std::string* error) {
    int sv[2], err[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        *error = std::string("cannot create a socket: ") + std::strerror(errno);
        return false;
    }
    // Its standard error goes to a file in memory that both processes
    // hold: each answer says where its document's part ends, so that what
    // the worker writes for the next document, which it starts at once,
    // is never taken for this one's, and nothing wakes this process but
    // the answer.
    err[0] = ::memfd_create("ich6-worker-stderr", MFD_CLOEXEC);
    err[1] = err[0] >= 0 ? ::fcntl(err[0], F_DUPFD_CLOEXEC, 0) : -1;
    if (err[1] < 0) {
        *error = std::string("cannot create a file in memory: ") + std::strerror(errno);
        if (err[0] >= 0) ::close(err[0]);
        ::close(sv[0]);
        ::close(sv[1]);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = ::getpid();
    SignalsHeld held;
    if (hooks_.before) hooks_.before();
    const pid_t pid = ::fork();
    if (pid != 0 && hooks_.parent) hooks_.parent();
    if (pid < 0) {
        *error = std::string("cannot start a process: ") + std::strerror(errno);
        for (int fd : {sv[0], sv[1], err[0], err[1]}) ::close(fd);
        return false;
    }
    if (pid == 0) {
        if (hooks_.child) hooks_.child();
        if (!PrepareChildSignals(parent)) ::_exit(1);
        held.Release();
        // The other workers' ends belong to the parent. (What else is
        // open stays, as in any child: the stored standard input is read
        // under its number.)
        ::close(sv[0]);
        ::close(err[0]);
        for (const Worker& o : workers_) {
            ::close(o.socket);
            ::close(o.diagnostics);
        }
        // (With standard error closed the socket could have its number.)
        const int socket = sv[1] > STDERR_FILENO ? sv[1] : ::fcntl(sv[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (socket < 0 || ::dup2(err[1], STDERR_FILENO) < 0) ::_exit(1);
        if (err[1] != STDERR_FILENO) ::close(err[1]);
        Serve(socket, work_);
    }
    ::close(sv[1]);
    ::close(err[1]);
    *w = Worker{};
    w->pid = pid;
    w->socket = sv[0];
    w->diagnostics = err[0];
    w->ended = ProcessDescriptor(pid);
    return true;
}

void WorkerPool::CloseEnds(Worker& w) {
    for (int fd : {w.socket, w.diagnostics, w.ended})
        if (fd >= 0) ::close(fd);
}

bool WorkerPool::Send(Worker& w, const std::string& message) {
    ssize_t n;
    do {
        n = ::send(w.socket, message.data(), message.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(message.size());
}

void WorkerPool::TakeUp(Worker& w) const {
    w.began = Clock::now();
    w.deadline = timeout_.count() > 0 ? w.began + timeout_ : Clock::time_point::max();
}

bool WorkerPool::Place(Handed d, std::string* error) {
    // An idle worker first (one that has done its share makes room for a
    // new one), then a new one, then one with room behind its document.
    // At most two tries with a new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        size_t i = 0;
        while (i < workers_.size() && workers_[i].busy()) ++i;
        if (i < workers_.size() && workers_[i].spent()) {
            Retire(i);
            i = workers_.size();
        }
        if (i == workers_.size() && workers_.size() >= max_) {
            for (i = 0; i < workers_.size(); ++i) {
                const Worker& w = workers_[i];
                if (w.hand.size() < kDocumentsInHand && !w.spent() && !w.killed) break;
            }
            if (i == workers_.size()) {
                *error = "no worker could take the document";
                return false;
            }
        } else if (i == workers_.size()) {
            Worker w;
            if (!StartWorker(&w, error)) return false;
            workers_.push_back(std::move(w));
        }
        Worker& w = workers_[i];
        if (!Send(w, d.message)) {
            *error = std::string("cannot hand the document to a worker: ") + std::strerror(errno);
            // One on a document has ended or is ending: Wait takes the
            // answers it gave before and reports its end.
            if (w.busy())
                w.refused = true;
            else
                Retire(i);
            continue;
        }
        ++w.assigned;
        w.hand.push_back(std::move(d));
        if (w.hand.size() == 1) {
            w.killed = false;
            TakeUp(w);
        }
        return true;
    }
    return false;
}

void WorkerPool::Hand(size_t tag, const std::string& input, const std::string& target, bool targetLookedAt) {
    Handed d{tag, input};
    d.message.push_back('\0');
    d.message += target;
    d.message.push_back('\0');
    d.message.push_back(targetLookedAt ? '1' : '0');
    std::string error;
    if (Place(std::move(d), &error)) return;
    ChildOutcome o;
    o.startError = error;
    ready_.emplace_back(tag, std::move(o));
}

std::string WorkerPool::TakeText(Worker& w, int64_t end) {
    std::string text;
    if (end < 0) {
        struct stat st {};
        end = ::fstat(w.diagnostics, &st) == 0 ? st.st_size : w.textFrom;
    }
    char buf[4096];
    while (w.textFrom < end) {
        const ssize_t n =
            ::pread(w.diagnostics, buf, static_cast<size_t>(std::min<int64_t>(end - w.textFrom, sizeof buf)),
                    static_cast<off_t>(w.textFrom));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        w.textFrom += n;
    }
    w.textFrom = std::max(w.textFrom, end);
    return text;
}

bool WorkerPool::Reap(Worker& w, bool block, ChildOutcome* out) {
    int status = 0;
    if (!Ended(w.pid, block, &status)) return false;
    // What it wrote since its last answer belongs to the document it was on.
    out->diagnostics = TakeText(w, -1);
    CloseEnds(w);
    out->began = w.began;
    SetEnd(status, w.killed, out);
    // Those behind the document it was on were never taken up.
    for (size_t k = 1; k < w.hand.size(); ++k) orphans_.push_back(std::move(w.hand[k]));
    if (w.busy()) w.hand.resize(1);
    return true;
}

bool WorkerPool::TakeAnswers(Worker& w) {
    for (;;) {
        char answer[1 << 13];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec iov{answer, sizeof answer};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n;
        do {
            n = ::recvmsg(w.socket, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // A worker that ended with documents still unread in its socket
        // leaves this error to be reported once, before the answers it sent
        // until then: those are still to be read.
        if (n < 0 && errno == ECONNRESET) continue;
        // At most the one descriptor the worker sends.
        int output = -1;
        const cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&msg) : nullptr;
        if (c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&output, CMSG_DATA(c), sizeof output);
        int32_t code = 0;
        int64_t textEnd = 0;
        if (n < static_cast<ssize_t>(kAnswerHead) || !w.busy() || (msg.msg_flags & MSG_TRUNC) != 0) {
            if (output >= 0) ::close(output);
            return false;  // closed, or it said something it should not have
        }
        std::memcpy(&code, answer, sizeof code);
        std::memcpy(&textEnd, answer + sizeof code, sizeof textEnd);
        ChildOutcome o;
        o.kind = ChildOutcome::Kind::Exited;
        o.code = code;
        o.answered = true;
        o.output = output;
        o.temporary.assign(answer + kAnswerHead, static_cast<size_t>(n) - kAnswerHead);
        // A worker whose standard error cannot say where it is (-1) gives
        // what is there.
        o.diagnostics = TakeText(w, textEnd);
        o.began = w.began;
        ready_.emplace_back(w.hand.front().tag, std::move(o));
        w.hand.pop_front();
        // The next one was in its socket: it is on that now.
        if (w.busy()) TakeUp(w);
    }
}

std::vector<std::pair<size_t, ChildOutcome>> WorkerPool::Wait(Clock::time_point until, int also) {
    const int wake = InterruptionDescriptor();
    bool woken = false;
    std::vector<pollfd> fds;
    while (ready_.empty() && !woken && (busy() > 0 || also >= 0) && InterruptingSignal() == 0 && Clock::now() < until) {
        // One entry per worker, then the wake-up descriptor and also.
        fds.clear();
        Clock::time_point next = until;
        bool tick = false;
        for (const Worker& w : workers_) {
            // Once its socket has closed, its process descriptor takes the
            // socket's place and says when it has ended.
            fds.push_back({w.gone ? w.ended : w.socket, POLLIN, 0});
            if (w.busy()) next = std::min(next, w.deadline);
            tick = tick || (w.gone && w.ended < 0);
        }
        // Without a process descriptor, a worker whose socket closed is
        // looked at every few milliseconds until it has ended.
        const int waitMs = PollWait(next, tick);
        fds.push_back({wake, POLLIN, 0});
        fds.push_back({also, POLLIN, 0});
        const int r = ::poll(fds.data(), fds.size(), waitMs);
        if (r < 0 && errno != EINTR) break;
        woken = r > 0 && (fds.back().revents & POLLIN) != 0;
        const Clock::time_point now = Clock::now();
        size_t slot = 0;  // the worker's entry in fds
        for (size_t i = 0; i < workers_.size(); ++slot) {
            Worker& w = workers_[i];
            if (r > 0 && !w.gone && (fds[slot].revents & (POLLIN | POLLHUP | POLLERR)) && !TakeAnswers(w))
                w.gone = true;
            if (w.busy() && now >= w.deadline && !w.killed) {
                ::kill(w.pid, SIGKILL);
                w.killed = true;
            }
            ChildOutcome o;
            // Only a killed worker is waited for without looking first; it
            // cannot refuse SIGKILL.
            if ((w.gone || w.killed) && Reap(w, w.killed, &o)) {
                if (w.busy()) ready_.emplace_back(w.hand.front().tag, std::move(o));
                workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
        // What waited behind a document whose worker ended goes to another.
        while (!orphans_.empty()) {
            Handed d = std::move(orphans_.front());
            orphans_.pop_front();
            const size_t tag = d.tag;
            std::string error;
            if (!Place(std::move(d), &error)) {
                ChildOutcome o;
                o.startError = error;
                ready_.emplace_back(tag, std::move(o));
            }
        }
    }
    std::vector<std::pair<size_t, ChildOutcome>> out;
    out.swap(ready_);
    return out;
}

}  // namespace ich6::tools
