// A sink for tests: records every output-routine call as its trace line
// (the same text `ich6 trace` prints) and answers routine 5 (1, 0) by a
// configurable policy.
#ifndef ICH6_TESTS_SUPPORT_RECORDER_H
#define ICH6_TESTS_SUPPORT_RECORDER_H

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "hostkit/trace_sink.h"

namespace ich6::test {

class Recorder : public host::TraceFormatter {
public:
    // Answer for routine 5 (1, 0), given the number of such marks before
    // this one. Default: never stop.
    using StopPolicy = std::function<bool(uint64_t breakIndex)>;
    void SetStopPolicy(StopPolicy policy) { stop_ = std::move(policy); }
    void StopAtEveryBreak() {
        stop_ = [](uint64_t) { return true; };
    }
    void NeverStop() { stop_ = nullptr; }

    const std::vector<std::string>& lines() const { return lines_; }
    // Lines of the given routine ids only, in call order.
    std::vector<std::string> Only(std::initializer_list<uint32_t> ids) const;
    // All lines joined, each followed by a newline.
    std::string Text() const;
    uint64_t breaks() const { return breaks_; }
    void Clear() {
        lines_.clear();
        breaks_ = 0;
    }

protected:
    void Line(const std::string& line) override { lines_.push_back(line); }
    uint32_t MarkAnswer(uint32_t mark, uint32_t zero) override;

private:
    std::vector<std::string> lines_;
    StopPolicy stop_;
    uint64_t breaks_ = 0;
};

}  // namespace ich6::test

#endif  // ICH6_TESTS_SUPPORT_RECORDER_H
