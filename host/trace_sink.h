// The raw trace: one line per output-routine call, the routine id, its role
// and its arguments, pointer blocks expanded into their fields. The format
// is fixed and locale-independent (docs/trace-format.md); golden tests and
// debugging rely on it staying stable.
#ifndef ICH6_HOST_TRACE_SINK_H
#define ICH6_HOST_TRACE_SINK_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/sink.h"

namespace ich6::host {

// Formats every call and hands the line (without newline) to Line().
class TraceFormatter : public Sink {
public:
    // Longest name or code array printed; longer ones end in "...".
    static constexpr uint32_t kMaxCodes = 1024;

    void Char(uint32_t code) override;
    void Special(uint32_t n) override;
    void Value(uint32_t v) override;
    void TabStop(const Ich6TabStop& t) override;
    uint32_t Mark(uint32_t mark, uint32_t zero) override;
    void SectionStart(uint32_t a, uint32_t b, uint32_t c) override;
    void Inconsistency(uint32_t what) override;
    void SelectFont(uint32_t key) override;
    void Open(uint32_t tag, uint32_t key, const void* block) override;
    void Close(uint32_t tag, uint32_t key) override;
    void StyleName(const uint16_t* name, uint32_t charSet, uint32_t length,
                   const uint32_t* descriptorTail) override;
    void HeaderFooterValues(uint32_t zero, uint32_t counter, uint32_t number) override;
    void ObjectAnchor(uint32_t one, uint32_t key) override;
    void ObjectDescription(uint32_t zero, uint32_t index, const Ich6ObjectDescription& d) override;
    void HeaderFooterBlock(uint32_t type, uint32_t number, const Ich6HeaderFooterInfo& info) override;
    void PageRecord(uint32_t one, const Ich6PageRecord& r, uint32_t zero) override;
    void DivisionOpened() override;
    void DivisionClose() override;
    void DivisionOpen(const Ich6DivisionSpec& spec) override;
    void DivisionPart(const Ich6DivisionEntry& entry) override;
    void DivisionPartsEnd() override;
    void Colour(uint32_t which, uint32_t colour) override;
    void StyleSetup(uint32_t one, uint32_t zero) override;
    void CharSet(uint32_t id) override;
    void ParagraphValues(uint32_t code, uint32_t a, uint32_t b, uint32_t c) override;
    void Font(uint32_t key, uint32_t flags, const uint16_t* codes, uint32_t count,
              uint32_t charSet) override;
    void SelectStyle(uint32_t key) override;
    void StyleCode(uint32_t code, uint32_t key, uint32_t two) override;
    void Property(uint32_t cls, uint32_t a, uint32_t b, uint32_t zero) override;
    void Section(uint32_t what) override;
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
