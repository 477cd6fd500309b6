// The last stage of the read loop: the main document's text, then one
// description per embedded object, then the end of the document.
#include "container/container.h"
#include "driver/driver.h"
#include "routines.h"

namespace ich6 {

namespace {

constexpr uint32_t kBreakMark = 1;
constexpr uint32_t kEndMark = 2;

// Whole millimetres to twips, in double precision, truncated toward zero.
int32_t MillimetresToTwips(uint32_t mm) {
    const uint32_t scaled = mm * 1440u;  // 32-bit, as the host expects
    return static_cast<int32_t>(static_cast<double>(scaled) / 25.4);
}

void DescribeObjects(StreamData& sd) {
    if (sd.objects.records == nullptr) return;
    for (uint16_t i = 0; i < sd.objects.count; ++i) {
        Ich6ObjectDescription d{};
        d.field[0] = 4;
        d.field[2] = 33;
        d.field[3] = 33;
        d.field[18] = 6;
        d.field[19] = static_cast<uint32_t>(MillimetresToTwips(sd.objects.records[i].pageValue2));
        d.field[20] = static_cast<uint32_t>(MillimetresToTwips(sd.objects.records[i].pageValue1));
        Mark(sd, kBreakMark);
        Out<kRoutineObjectDescription>(sd, 0u, static_cast<uint32_t>(i), static_cast<const void*>(&d));
    }
}

}  // namespace

StageResult MainTextStage(StreamData& sd) {
    SaveData& s = sd.save;
    DocState& doc = MainDoc(sd);
    if (doc.dir.textLength == 0) {
        Mark(sd, kEndMark);
        return kDocumentEnded;
    }
    const bool located = s.suspended != 0 || LocateText(doc, sd) == 1;
    if (located) {
        if (PumpText(doc, sd) == 0) {
            s.suspended = 1;
            s.AttributeApplied = 0;
            return kStepSuspended;
        }
        if ((s.StreamFlags & kDivisionOpen) != 0) {
            s.StreamFlags = static_cast<uint16_t>(s.StreamFlags & ~kDivisionOpen);
            Out<kRoutineDivisionClose>(sd);
        }
    }
    DescribeObjects(sd);
    Mark(sd, kEndMark);
    return kDocumentEnded;
}

}  // namespace ich6
