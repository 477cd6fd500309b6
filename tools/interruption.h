// Ctrl-C, kill and a closed terminal (SIGINT, SIGTERM, SIGHUP) while
// documents are converted. The command catches them so that it can stop
// its children, remove their unfinished outputs and say what was done
// before it ends with status 128 + the signal; a child process never
// catches them, and dies with its parent even when the parent is killed
// outright (SIGKILL), so that no orphan goes on writing.
#ifndef ICH6_TOOLS_INTERRUPTION_H
#define ICH6_TOOLS_INTERRUPTION_H

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace ich6::tools {

// Catches the three signals while it lives and restores what was there
// before; one that was ignored when the command started stays ignored.
// One at a time.
class InterruptionWatch {
public:
    InterruptionWatch();
    ~InterruptionWatch();
    InterruptionWatch(const InterruptionWatch&) = delete;
    InterruptionWatch& operator=(const InterruptionWatch&) = delete;
};

// The signal that arrived while a watch was installed, or 0.
int InterruptingSignal();
// A descriptor that becomes readable when such a signal arrives, for
// poll(); -1 without a watch.
int InterruptionDescriptor();
// The exit status for an interruption by sig: 128 + sig (130 for SIGINT).
int InterruptedStatus(int sig);
// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
std::string SignalName(int sig);

// Holds the three signals back while a child is forked, so that neither
// process runs the parent's handler in between.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    // Lets them through again now (in the child, which never returns to
    // the destructor).
    void Release();

private:
    sigset_t saved_;
    bool held_ = true;
};

// In a freshly forked child, with the signals still held: the actions the
// command started with again (the default, or ignored), and death with the
// parent. Returns false when the parent
// is already gone (the child must then end at once).
bool PrepareChildSignals(pid_t parent);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_INTERRUPTION_H
