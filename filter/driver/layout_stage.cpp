// The read loop's layout stage: the main document's settings and styles,
// reported once, before any of its text.
#include "driver/driver.h"
#include "layout/layout.h"

namespace ich6 {

StageResult LayoutStage(StreamData& sd) {
    // The main document has no embedded object of its own to take page values.
    ReadDocumentSettings(MainDoc(sd), 0xFFFF, sd);
    ReadStyleStream(MainDoc(sd), sd);
    sd.save.layoutDone = 1;
    return kStepFinished;
}

}  // namespace ich6
