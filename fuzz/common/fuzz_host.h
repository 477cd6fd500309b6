// What the fuzz targets share: a sink that formats every output-routine call
// and drops the text, stop answers drawn from the input, and the strict
// memory check made after each input. Any fault found aborts, which is what
// libFuzzer records as a finding.
#ifndef ICH6_FUZZ_COMMON_FUZZ_HOST_H
#define ICH6_FUZZ_COMMON_FUZZ_HOST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "hostkit/routine_thunks.h"
#include "hostkit/streams.h"
#include "hostkit/trace_sink.h"
#include "ich6.h"

namespace ich6::fuzz {

// Routines that receive a block or an array are formatted as trace lines
// and the text dropped: formatting reads every field and element the filter
// hands over, so a pointer into freed or foreign memory is caught at the call
// that passes it. Routines with plain numbers only are not formatted, which
// keeps the targets fast.
class DiscardingSink : public host::TraceFormatter {
public:
    void Char(uint32_t) override {}
    void Special(uint32_t) override {}
    void Value(uint32_t) override {}
    uint32_t Mark(uint32_t, uint32_t) override { return 0; }
    void SectionStart(uint32_t, uint32_t, uint32_t) override {}
    void Inconsistency(uint32_t) override {}
    void SelectFont(uint32_t) override {}
    void Close(uint32_t, uint32_t) override {}
    void HeaderFooterValues(uint32_t, uint32_t, uint32_t) override {}
    void ObjectAnchor(uint32_t, uint32_t) override {}
    void DivisionOpened() override {}
    void DivisionClose() override {}
    void DivisionPartsEnd() override {}
    void Colour(uint32_t, uint32_t) override {}
    void StyleSetup(uint32_t, uint32_t) override {}
    void CharSet(uint32_t) override {}
    void ParagraphValues(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void SelectStyle(uint32_t) override {}
    void StyleCode(uint32_t, uint32_t, uint32_t) override {}
    void Property(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void Section(uint32_t) override {}

protected:
    void Line(const std::string& /*line*/) override {}
};

// Deterministic answers to the interpreter's break marks, derived from the
// whole input: the same input always stops at the same breaks. The input's
// hash also picks how often to stop (never, now and then, mostly, always),
// so both the uninterrupted path and the resume path get exercised.
class StopChooser {
public:
    StopChooser(const uint8_t* data, size_t size);
    bool operator()(uint64_t breakIndex);

private:
    uint64_t state_;
    uint32_t threshold_;  // stop when the next draw (0..255) is below it
};

// Strict host memory for one input: garbage-filled fresh blocks, moving
// resizes, poisoned frees. Check() aborts when a block outlived the input or
// a handle was misused.
class StrictMemory {
public:
    StrictMemory();
    void Check(const char* where) const;

private:
    uint64_t liveBefore_;
    uint64_t misuseBefore_;
};

// One filter instance of the linked core over a BufferStream of the given
// bytes, set up as a host sets one up (VwAllocProc, VwLocalUp, every
// routine, VwSetUser) with a DiscardingSink. For targets that call internal
// functions directly. The destructor closes the stream (releasing every
// block the document took) and frees the instance.
class FuzzInstance {
public:
    FuzzInstance(const uint8_t* data, size_t size);
    ~FuzzInstance();
    FuzzInstance(const FuzzInstance&) = delete;
    FuzzInstance& operator=(const FuzzInstance&) = delete;

    FilterProc* proc() { return proc_; }
    StreamData& sd() { return proc_->sd; }
    HostStream* stream() { return stream_.host(); }
    DiscardingSink& sink() { return sink_; }
    // VwStreamOpen then, when accepted, VwStreamSection. True when accepted.
    bool OpenAndSection();
    // Answers to the interpreter's break marks (default: never stop).
    void SetStopPolicy(std::function<bool(uint64_t)> policy) { context_.stopAtBreak = std::move(policy); }

private:
    host::BufferStream stream_;
    DiscardingSink sink_;
    host::RoutineContext context_;
    FilterProc* proc_ = nullptr;
};

// Prints the message to standard error and aborts.
[[noreturn]] void Finding(const std::string& message);

}  // namespace ich6::fuzz

#endif  // ICH6_FUZZ_COMMON_FUZZ_HOST_H
