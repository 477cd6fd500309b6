// Runs work outside this process, so that a document that crashes the
// filter or never ends cannot take the command down with it: ChildPool
// forks a child per piece of work, WorkerPool keeps worker processes that
// convert one document after another. Every piece of work has a time limit;
// a process past it is killed. A child or worker dies with the parent, and
// takes the default action on SIGINT, SIGTERM and SIGHUP
// (tools/interruption.h).
#ifndef ICH6_TOOLS_CHILD_POOL_H
#define ICH6_TOOLS_CHILD_POOL_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
    bool answered = false;    // a worker finished the document itself (else its process ended first)
    // When a worker took the document up, as far as the parent can tell
    // (a worker holds the next document while it converts one); unset for
    // a child of its own.
    std::chrono::steady_clock::time_point began{};
    // A worker's finished output, handed over for the parent to name: a
    // descriptor (-1: none) and the file's temporary name.
    int output = -1;
    std::string temporary;
};

// What a worker's work gives back: the exit status and, when the output is
// to be kept, the finished temporary file (OutputFile::Release).
struct WorkResult {
    int status = 1;
    int output = -1;
    std::string temporary;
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
        int ended = -1;           // a process descriptor, readable once the child has ended; -1: none
    };
    bool Reap(Child& c, bool block, ChildOutcome* out);
    static void Drain(Child& c);

    std::chrono::milliseconds timeout_;
    bool capture_;
    std::vector<Child> children_;
    std::vector<std::pair<size_t, ChildOutcome>> ready_;
};

// Long-lived worker processes for a batch: forking a process per document
// costs milliseconds, a document handed over a socket microseconds. Each
// worker converts one document at a time, handed to it with the name of
// its output, which the worker creates and writes itself, so that the file
// system's work runs in parallel too, and hands back to the parent to sync
// and name (tools/output_file.h); its standard error is collected per
// document. While it converts one document, the next few may already wait
// in its socket, so that it goes on at once instead of waiting for this
// process to take its answer and hand it another. A worker that
// crashes, exits or is killed for its time limit loses only the document
// it was on, whose outcome is then what a child of its own would have had
// (Signalled, Exited, TimedOut); the documents waiting behind it go to
// other workers, and the next document gets a new worker. A
// worker is also replaced after a number of documents, so that whatever
// the filter or the host kit may leave behind per document cannot pile up
// in one process.
class WorkerPool {
public:
    // Converts input into a temporary output file of target in a worker.
    // targetLookedAt: what Hand was given (OutputFile::Create).
    using Work = std::function<WorkResult(const std::string& input, const std::string& target, bool targetLookedAt)>;
    // At most `workers` at once; timeout <= 0: no time limit.
    WorkerPool(size_t workers, std::chrono::milliseconds timeout, Work work);
    ~WorkerPool();  // kills and reaps every worker
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Whether Hand has a place for a document: an idle worker, room for a
    // new one, or, when queue is set, a worker with room behind the
    // document it is on (kDocumentsInHand). (Near a batch's end nothing
    // should wait behind a long document while other workers stand idle:
    // queue is then unset.)
    bool CanTake(bool queue) const;
    // Hands input to a worker (started when none is idle and there is
    // room); needs CanTake. The outcome comes from a later Wait under tag
    // (NotStarted when no worker could take it).
    void Hand(size_t tag, const std::string& input, const std::string& target, bool targetLookedAt = false);
    // Documents handed whose outcome has not been returned yet.
    size_t busy() const;
    // Waits until at least one document is done (killing workers past the
    // time limit) and returns every outcome known by then. Returns early,
    // perhaps with nothing, once an interrupting signal has arrived, at
    // `until`, or once `also` (a descriptor; -1: none) is readable, which
    // it waits for even with no worker busy.
    std::vector<std::pair<size_t, ChildOutcome>> Wait(
        std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max(), int also = -1);
    // Kills every worker and waits for it to end. Once it returns, no
    // worker writes anything.
    struct Stopped {
        std::vector<size_t> on;       // the documents they were on
        std::vector<size_t> waiting;  // handed, not known to have been taken up
    };
    Stopped StopAll();

    // Run around each fork of a worker: before, in this process after it,
    // and in the new worker first (which must take no lock).
    struct ForkHooks {
        std::function<void()> before, parent, child;
    };
    void SetForkHooks(ForkHooks hooks) { hooks_ = std::move(hooks); }

    // Documents a worker converts before it is replaced.
    static constexpr size_t kDocumentsPerWorker = 1000;
    // Documents a worker holds at most: the one it is on and those behind
    // it. With as many workers as processors, this process waits its turn
    // for one: it may take a few milliseconds to hand a worker its next
    // document, which the worker then need not wait for.
    static constexpr size_t kDocumentsInHand = 4;
    // Descriptors this process holds per worker: its socket, its standard
    // error and its process descriptor, and the outputs of the documents
    // in its hand once they are answered.
    static constexpr size_t kDescriptorsPerWorker = 3 + kDocumentsInHand;
    // Free memory a worker keeps between documents (WorkerPool::Serve).
    static constexpr int kWorkerFreeMemoryKept = 32 << 20;

private:
    // A document handed over: its tag and the message that names it,
    // kept to hand it to another worker if this one ends before taking it.
    struct Handed {
        size_t tag;
        std::string message;
    };
    struct Worker {
        pid_t pid = -1;
        int socket = -1;       // documents out, results in
        int diagnostics = -1;  // the worker's standard error, a file in memory
        int64_t textFrom = 0;  // where the document it is on began writing to it
        // The document it is on first, then those waiting in its socket.
        std::deque<Handed> hand;
        size_t assigned = 0;                             // documents ever handed to it
        std::chrono::steady_clock::time_point began;     // when it took up the first of hand
        std::chrono::steady_clock::time_point deadline;  // and its time limit
        bool killed = false;
        bool gone = false;     // its socket closed: look at its status instead
        bool refused = false;  // a document could not be handed to it: it gets no more
        int ended = -1;        // its process descriptor (readable once it has ended); -1: none
        bool busy() const { return !hand.empty(); }
        bool spent() const { return assigned >= kDocumentsPerWorker || gone || refused; }
    };
    bool StartWorker(Worker* w, std::string* error);
    static bool Send(Worker& w, const std::string& message);
    // Hands a document to a worker; false when none could take it (why in
    // *error).
    bool Place(Handed d, std::string* error);
    // The worker takes up the first document of its hand now.
    void TakeUp(Worker& w) const;
    // Ends a worker that is done with (SIGKILL; it holds no document).
    void Retire(size_t index);
    // Collects a worker that has ended; false while it has not. The
    // documents that waited behind the one it was on go to others.
    bool Reap(Worker& w, bool block, ChildOutcome* out);
    // Takes every answer the worker's socket holds; false once the socket
    // has closed or said what it should not.
    bool TakeAnswers(Worker& w);
    // What the worker wrote to its standard error since the last document
    // up to end (-1: all there is).
    static std::string TakeText(Worker& w, int64_t end);
    // An answer: the status (int32), where the document's standard error
    // ends (int64), the output's temporary name.
    static constexpr size_t kAnswerHead = sizeof(int32_t) + sizeof(int64_t);
    static void CloseEnds(Worker& w);
    [[noreturn]] static void Serve(int socket, const Work& work);

    size_t max_;
    std::chrono::milliseconds timeout_;
    Work work_;
    ForkHooks hooks_;
    std::vector<Worker> workers_;
    std::vector<std::pair<size_t, ChildOutcome>> ready_;
    std::deque<Handed> orphans_;  // waited behind a document whose worker ended
};

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_CHILD_POOL_H
