// Runs fn(i) for every i below count on a few threads: for looking at tens
// of thousands of files, where each look waits on the kernel and costs
// microseconds. fn must be safe to run at once for different i and must
// not throw; the calls are done when ParallelFor returns.
#ifndef ICH6_TOOLS_PARALLEL_FOR_H
#define ICH6_TOOLS_PARALLEL_FOR_H

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace ich6::tools {

// Below this many calls per thread a thread costs more than it saves.
inline constexpr size_t kParallelForChunk = 512;
inline constexpr size_t kParallelForThreads = 8;

template <typename F>
void ParallelFor(size_t count, F&& fn) {
    const size_t threads = std::min<size_t>(
        {kParallelForThreads, std::max(1u, std::thread::hardware_concurrency()), count / kParallelForChunk});
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t start; (start = next.fetch_add(kParallelForChunk)) < count;)
            for (size_t i = start; i < std::min(count, start + kParallelForChunk); ++i) fn(i);
    };
    std::vector<std::thread> pool;
    {
        // Signals stay with the thread that runs the command.
        sigset_t all, old;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &old);
        try {
            for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
        } catch (...) {
            // Fewer threads, then: the calls are done all the same.
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    run();
    for (std::thread& t : pool) t.join();
}

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_PARALLEL_FOR_H
