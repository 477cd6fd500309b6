// Runs pieces of work each in a child process of its own (fork), so that a
// document that crashes the filter or never ends cannot take the command
// down with it. Every child has a time limit; a child past it is killed.
// A child dies with the parent, and takes the default action on SIGINT,
// SIGTERM and SIGHUP (tools/interruption.h).
#ifndef ICH6_TOOLS_CHILD_POOL_H
#define ICH6_TOOLS_CHILD_POOL_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ich6::tools {

struct ChildOutcome {
    enum class Kind { Exited, Signalled, TimedOut, NotStarted };
    Kind kind = Kind::NotStarted;
    int code = 0;             // exit status (Exited) or signal number (Signalled)
    std::string diagnostics;  // the child's standard error, when captured
    std::string startError;   // why it could not be started (NotStarted)
};

// The processors this process may run on (its affinity, which taskset and
// containers narrow), at least 1: the default number of children at once.
unsigned UsableProcessors();

class ChildPool {
public:
    // timeout <= 0: no time limit. captureStderr: the child's standard
    // error is collected and handed back with its outcome instead of going
    // straight to ours.
    ChildPool(std::chrono::milliseconds timeout, bool captureStderr);
    ~ChildPool();  // kills and reaps children still running
    ChildPool(const ChildPool&) = delete;
    ChildPool& operator=(const ChildPool&) = delete;

    // Forks a child that runs work() and exits with its result. Standard
    // output is shared with ours. The tag identifies the child's outcome.
    // When the child cannot be started, the outcome (NotStarted) is
    // returned by the next Wait.
    void Start(size_t tag, std::function<int()> work);
    size_t running() const { return children_.size(); }
    // Waits until at least one child ended (killing those past their time
    // limit); returns every outcome known by then. Returns early, perhaps
    // with nothing, once an interrupting signal has arrived.
    std::vector<std::pair<size_t, ChildOutcome>> Wait();
    // Kills every child still running and waits for it to end; returns
    // their tags. Once it returns, no child writes anything any more.
    std::vector<size_t> StopAll();

private:
    struct Child {
        size_t tag;
        pid_t pid;
        int pipe;  // read end; EOF once the child is gone
        std::chrono::steady_clock::time_point deadline;
        std::string diagnostics;
        bool killed = false;
        bool pipeClosed = false;  // the child closed its end: poll its status instead
    };
    bool Reap(Child& c, bool block, ChildOutcome* out);
    static void Drain(Child& c);

    std::chrono::milliseconds timeout_;
    bool capture_;
    std::vector<Child> children_;
    std::vector<std::pair<size_t, ChildOutcome>> ready_;
};

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_CHILD_POOL_H
