// VwStreamRead: each call carries the document one stage step further. The
// stages run in a fixed order, each recorded done by its flag in SaveData:
// embedded sub-documents, the main document's settings and styles, the
// header/footer pass with the secondary text, and the main text.
#include "driver/driver.h"
#include "routines.h"

namespace ich6 {

namespace {

constexpr uint32_t kStepMark = 9;

// How a call ends after a stage step; kStepContinue goes on to the next.
bool Ends(StageResult r, StreamData& sd, uint32_t* result) {
    switch (r) {
        case kStepFinished:
            Mark(sd, kStepMark);
            *result = ICH6_READ_MORE;
            return true;
        case kStepSuspended: *result = ICH6_READ_MORE; return true;
        case kDocumentEnded: *result = ICH6_READ_END; return true;
        case kStepContinue: break;
    }
    return false;
}

uint32_t ReadStep(StreamData& sd) {
    SaveData& s = sd.save;
    uint32_t result = ICH6_READ_MORE;
    if (s.objectsDone == 0 && Ends(ObjectsStage(sd), sd, &result)) return result;
    if (s.layoutDone == 0) {
        StageResult r = LayoutStage(sd);
        if (r != kStepSuspended) s.layoutDone = 1;  // the layout is reported once
        if (Ends(r, sd, &result)) return result;
    }
    if (s.secondaryDone == 0) {
        if (s.settingsPassDone == 0) {
            HeaderFooterPass(sd);
            s.settingsPassDone = 1;
        }
        if (Ends(SecondaryTextStage(sd), sd, &result)) return result;
    }
    if (Ends(MainTextStage(sd), sd, &result)) return result;
    return ICH6_READ_END;
}

}  // namespace
}  // namespace ich6

using namespace ich6;

ICH6_EXPORT uint32_t VwStreamRead(Ich6Word /*ignored*/, FilterProc* proc) {
    // Without an open stream there is nothing to read.
    if (proc == nullptr || proc->sd.stream == nullptr) return ICH6_READ_END;
    return ReadStep(proc->sd);
}
