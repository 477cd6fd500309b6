// The typed sink: one virtual per output routine the filter calls, named by
// its role. The driver turns every raw routine call into one of these; the
// trace, text and HTML outputs and the tests are sinks.
#ifndef ICH6_HOST_SINK_H
#define ICH6_HOST_SINK_H

#include <cstdint>

#include "host/host_abi.h"

namespace ich6::host {

class Sink {
public:
    virtual ~Sink() = default;
    virtual void Char(uint32_t /*code*/) {}                                            // 1
    virtual void Special(uint32_t /*n*/) {}                                            // 2: 1 tab, 4, 8
    virtual void Value(uint32_t /*v*/) {}                                              // 3
    virtual void TabStop(const Ich6TabStop& /*t*/) {}                                  // 4
    virtual uint32_t Mark(uint32_t /*mark*/, uint32_t /*zero*/) { return 0; }          // 5
    virtual void SectionStart(uint32_t, uint32_t, uint32_t) {}                         // 18
    virtual void Inconsistency(uint32_t /*what*/) {}                                   // 20
    virtual void SelectFont(uint32_t /*key*/) {}                                       // 31
    virtual void Open(uint32_t /*tag*/, uint32_t /*key*/, const void* /*block*/) {}    // 49
    virtual void Close(uint32_t /*tag*/, uint32_t /*key*/) {}                          // 50
    virtual void StyleName(const uint16_t* /*name*/, uint32_t /*charSet*/, uint32_t /*length*/,
                           const uint32_t* /*descriptorTail*/) {}                      // 51
    virtual void HeaderFooterValues(uint32_t, uint32_t /*counter*/, uint32_t /*number*/) {}  // 73
    virtual void ObjectAnchor(uint32_t, uint32_t /*key*/) {}                           // 74
    virtual void ObjectDescription(uint32_t, uint32_t /*index*/,
                                   const Ich6ObjectDescription& /*d*/) {}              // 75
    virtual void HeaderFooterBlock(uint32_t /*type*/, uint32_t /*number*/,
                                   const Ich6HeaderFooterInfo& /*info*/) {}            // 76
    virtual void PageRecord(uint32_t, const Ich6PageRecord& /*r*/, uint32_t) {}        // 77
    virtual void DivisionOpened() {}                                                   // 78
    virtual void DivisionClose() {}                                                    // 79
    virtual void DivisionOpen(const Ich6DivisionSpec& /*spec*/) {}                     // 80
    virtual void DivisionPart(const Ich6DivisionEntry& /*entry*/) {}                   // 81
    virtual void DivisionPartsEnd() {}                                                 // 82
    virtual void Colour(uint32_t /*which*/, uint32_t /*colour*/) {}                    // 88
    virtual void StyleSetup(uint32_t, uint32_t) {}                                     // 89
    virtual void CharSet(uint32_t /*id*/) {}                                           // 90
    virtual void ParagraphValues(uint32_t /*code*/, uint32_t, uint32_t, uint32_t) {}   // 99
    virtual void Font(uint32_t /*key*/, uint32_t /*flags*/, const uint16_t* /*codes*/,
                      uint32_t /*count*/, uint32_t /*charSet*/) {}                     // 104
    virtual void SelectStyle(uint32_t /*key*/) {}                                      // 138
    virtual void StyleCode(uint32_t /*code*/, uint32_t /*key*/, uint32_t) {}           // 139
    virtual void Property(uint32_t /*cls*/, uint32_t, uint32_t, uint32_t) {}           // 141
    virtual void Section(uint32_t /*what*/) {}                                         // 142
    // The filter passed a null pointer where routine `id` expects a block
    // (4, 75, 76, 77, 80, 81); the routine's own method is not called.
    virtual void NullBlock(uint32_t /*id*/) {}
    // A routine of the sink's own for id, installed in place of the generic
    // thunk (see host/direct_routines.h), or null for the thunk. Worth it
    // only for the ids called once per character or run.
    virtual Ich6Routine DirectRoutine(uint32_t /*id*/) const { return nullptr; }
};

}  // namespace ich6::host

#endif  // ICH6_HOST_SINK_H
