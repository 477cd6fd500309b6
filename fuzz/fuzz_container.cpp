// The container reader on its own: open and section (header, directory,
// index chain, skip list), skip adjustments of spans the input chooses, then
// the text set-up and every text window of the file, each window also read
// a second time the way a resumed read replays it, with the attribute lists
// advanced after each.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/fuzz_host.h"
#include "container/container.h"
#include "host/host_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ich6;
    fuzz::StrictMemory memory;
    {
        fuzz::FuzzInstance t(data, size);
        StreamData& sd = t.sd();
        DocState& doc = MainDoc(sd);
        if (t.OpenAndSection()) {
            // Header bytes 0..15 are not interpreted: let them choose two spans.
            for (size_t i = 0; i + 8 <= 16 && i + 8 <= size; i += 8)
                SkipAdjust(doc.header, LeU32(data + i), LeU32(data + i + 4), true, sd);
            if (doc.dir.textLength != 0 && LocateText(doc, sd) == 1) {
                std::vector<uint8_t> window(kWindowSize);
                for (size_t w = 0; w < size / kWindowSize + 2; ++w) {
                    for (int replay = 0; replay < 2; ++replay) {
                        if (replay) sd.save.windowFilePos -= kWindowSize;
                        sd.save.suspended = static_cast<uint16_t>(replay);
                        sd.save.windowFill = 0;
                        StreamSeek(sd, sd.save.windowFilePos, ICH6_SEEK_SET);
                        ReadTextWindow(doc, window.data(), sd);
                    }
                    sd.save.suspended = 0;
                    sd.save.RunLengthIndex = sd.save.RunLengthFill;  // the run block used up
                    AdvanceChains(doc, sd);
                }
            }
        }
    }
    memory.Check("after close");
    return 0;
}
