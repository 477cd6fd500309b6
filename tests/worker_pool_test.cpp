// The batch's workers: a worker that dies with documents still waiting in
// its socket loses only the one it was on; the answers it gave before are
// taken, and the documents behind go to another worker.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "tools/child_pool.h"

namespace {

using ich6::tools::ChildOutcome;
using ich6::tools::WorkerPool;
using ich6::tools::WorkResult;
using namespace std::chrono_literals;

TEST(WorkerPool, AWorkerThatDiesWithDocumentsWaitingKeepsTheAnswersItGave) {
    WorkerPool pool(1, 0ms, [](const std::string& input, const std::string&, bool) {
        if (input == "dies") ::kill(::getpid(), SIGKILL);
        WorkResult r;
        r.status = 0;
        return r;
    });
    // One worker holds all four: it answers the first, dies on the second
    // with the last two unread in its socket.
    const char* inputs[] = {"first", "dies", "third", "fourth"};
    for (size_t tag = 0; tag < 4; ++tag) {
        ASSERT_TRUE(pool.CanTake(true));
        pool.Hand(tag, inputs[tag], "");
    }
    // By now the worker has ended (were it slower, the answer would be
    // taken before its end, and the outcomes are the same).
    std::this_thread::sleep_for(300ms);
    std::map<size_t, ChildOutcome> outcomes;
    while (outcomes.size() < 4)
        for (auto& [tag, o] : pool.Wait(std::chrono::steady_clock::now() + 30s)) outcomes.emplace(tag, std::move(o));
    for (size_t tag : {0u, 2u, 3u}) {
        SCOPED_TRACE(inputs[tag]);
        EXPECT_EQ(outcomes[tag].kind, ChildOutcome::Kind::Exited);
        EXPECT_TRUE(outcomes[tag].answered);
        EXPECT_EQ(outcomes[tag].code, 0);
    }
    EXPECT_EQ(outcomes[1].kind, ChildOutcome::Kind::Signalled);
    EXPECT_EQ(outcomes[1].code, SIGKILL);
    EXPECT_FALSE(outcomes[1].answered);
}

}  // namespace
