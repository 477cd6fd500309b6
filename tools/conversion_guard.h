// One conversion run in this process with what a child process of its own
// would give it: a time limit, a crash of the filter reported as one, and
// SIGINT, SIGTERM and SIGHUP ending it at once. None of them can stop the
// filter and return, so each ends the process from its signal handler:
// the temporary output removed, the line the command would have printed
// written, and the exit status the command would have had. Everything the
// handlers use is made before the conversion starts; they allocate nothing
// and touch no stdio.
#ifndef ICH6_TOOLS_CONVERSION_GUARD_H
#define ICH6_TOOLS_CONVERSION_GUARD_H

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ich6::tools {

// How a guarded conversion ends when it cannot end by itself. Each
// message is a whole line for standard error, empty for none.
struct GuardedEnds {
    std::chrono::milliseconds timeout{0};  // <= 0: no time limit
    std::string timeLimitMessage;          // then status kExitTimeLimit
    // The output's temporary file, removed however the conversion ends
    // early; empty: nothing to remove.
    std::string temporary;
    // The output is standard output: a reader that went away (SIGPIPE)
    // ends it quietly with kExitOutput, as it ends a child's.
    bool toStandardOutput = false;
    std::function<std::string(int sig)> crashMessage;         // then kExitInternal
    std::function<std::string(int sig)> interruptionMessage;  // then 128 + sig
    // The filter called exit() in the middle: the conversion did not
    // finish, whatever status it exited with.
    std::string unfinishedMessage;  // then kExitInternal
};

// Runs work() in this process under ends; returns its exit status (an
// exception it throws is an internal error, said as a child would say it).
// Returns nothing, without running it, when an interrupting signal had
// already arrived (tools/interruption.h). A signal that is ignored when it
// is armed stays ignored.
std::optional<int> RunGuarded(const GuardedEnds& ends, const std::function<int()>& work);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_CONVERSION_GUARD_H
