// The raw trace: one line per output-routine call, the routine id, its role
// and its arguments, pointer blocks expanded into their fields. The format
// is fixed and locale-independent (docs/trace-format.md); golden tests and
// debugging rely on it staying stable.
#ifndef ICH6_HOST_TRACE_SINK_H
#define ICH6_HOST_TRACE_SINK_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "hostkit/sink.h"

namespace ich6::host {

// Formats every call and hands the line (without newline) to Line().
class TraceFormatter : public Sink {
public:
    // Longest name or code array printed; longer ones end in "...".
    static constexpr uint32_t kMaxCodes = 1024;

#define ICH6_ROUTINE(id, Name, result, n, ...) \
    ICH6_SINK_RESULT_##result Name(ICH6_SINK_PARAMS(n, __VA_ARGS__)) override;
    ICH6_EACH_ROUTINE
#undef ICH6_ROUTINE
    void NullBlock(uint32_t id) override;

protected:
    virtual void Line(const std::string& line) = 0;
    // The answer to routine 5; the trace itself always answers 0.
    virtual uint32_t MarkAnswer(uint32_t /*mark*/, uint32_t /*zero*/) { return 0; }
};

// Writes the trace to a stdio stream, one line per call.
class TraceSink : public TraceFormatter {
public:
    explicit TraceSink(std::FILE* out) : out_(out) {}
    // True when every line was written.
    bool ok() const { return ok_; }

protected:
    void Line(const std::string& line) override;

private:
    std::FILE* out_;
    bool ok_ = true;
};

}  // namespace ich6::host

#endif  // ICH6_HOST_TRACE_SINK_H
