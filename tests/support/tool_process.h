// The ich6 command run in the background by tests that interrupt it or
// watch what it leaves behind: started with its output going to files,
// signalled, waited for; and a check that no process it started is left,
// which works because the test process takes in the command's orphans
// (it is their subreaper).
#ifndef ICH6_TESTS_SUPPORT_TOOL_PROCESS_H
#define ICH6_TESTS_SUPPORT_TOOL_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ich6::test {

// Makes this process the one that orphans below it are given to.
void BecomeSubreaper();

// Starts ich6 with args; standard input is /dev/null, standard output and
// error go to the files named (created or truncated).
pid_t StartTool(const std::vector<std::string>& args, const std::string& stdoutPath, const std::string& stderrPath);

// Waits for pid; its exit status, or 128 + the signal that ended it.
int WaitForExit(pid_t pid);

// Sends sig to pid and waits for it as WaitForExit does. Under
// ThreadSanitizer the signal goes again every few seconds until pid has
// ended: that run-time library takes each signal first and hands it to
// the program's handler later, and rarely (a conversion asleep in the
// filter, on a loaded machine) it never does. In every other build the
// signal is sent once.
int InterruptAndWait(pid_t pid, int sig);

// Waits, up to `bound`, until every process below this one has ended
// (and reaps them); false when some are still running then.
bool NoProcessLeft(std::chrono::milliseconds bound);

// Kills and reaps every process still below this one, so that a failed
// test leaves none running.
void KillLeftovers();

// Polls `condition` until it holds or `bound` passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound);

}  // namespace ich6::test

#endif  // ICH6_TESTS_SUPPORT_TOOL_PROCESS_H
