/*
 * Filters and joins the recorded trace lines, and answers break marks through the stop policy.
 */
#include "support/recorder.h"

namespace ich6::test {

std::vector<std::string> Recorder::Only(std::initializer_list<uint32_t> ids) const {
    std::vector<std::string> out;
    for (const auto& l : lines_) {
        for (uint32_t id : ids) {
            // The space ends the id, so 1 does not match a line of routine 10.
            const std::string prefix = std::to_string(id) + ' ';
            if (l.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(l);
                break;
            }
        }
    }
    return out;
}

std::string Recorder::Text() const {
    std::string s;
    for (const auto& l : lines_) {
        s += l;
        s += '\n';
    }
    return s;
}

uint32_t Recorder::MarkAnswer(uint32_t mark, uint32_t zero) {
    if (mark != 1 || zero != 0) return 0;
    // The policy gets the count before this mark, 0 for the first.
    const uint64_t index = breaks_++;
    return (stop_ && stop_(index)) ? 1 : 0;
}

}  // namespace ich6::test
