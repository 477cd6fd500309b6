// The whole host call order over one input: open, section, read calls until
// the end of the document, close, free. The host stops at break marks as the
// input decides and copies the reading position out and back around every
// read call, moving the stream to its start in between. Besides anything the
// sanitizers see, these are findings: a document that needs more read calls
// than its size can account for (it never ends), a block left alive after
// close, and any misuse of a memory handle.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/fuzz_host.h"
#include "hostkit/driver.h"
#include "support/linked_filter.h"

namespace {

// Every read call finishes a stage step (a handful per document) or stops at
// a break code the interpreter met, and each break code takes two bytes of
// the main or the secondary text, which may share file bytes.
uint64_t ReadCallBound(size_t size) { return size + 64; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ich6;
    fuzz::StrictMemory memory;
    {
        host::BufferStream stream(std::vector<uint8_t>(data, data + size));
        fuzz::DiscardingSink sink;
        host::DriverOptions options;
        options.stopAtBreak = fuzz::StopChooser(data, size);
        options.roundTripSaveData = true;
        options.maxReadCalls = ReadCallBound(size);
        const host::DriveResult r = host::Drive(test::LinkedFilterApi(), stream.host(), sink, options);
        if (r.readLimitHit) fuzz::Finding("no end of document after " + std::to_string(r.readCalls) + " read calls");
        if (!r.error.empty()) fuzz::Finding(r.error);
    }
    memory.Check("after close");
    return 0;
}
