// The first stage of every read call: the embedded sub-documents. The first
// call finds the object list and reads object 0; the second reads all the
// others. Nothing of the main document is reported before they are done.
#include "container/container.h"
#include "driver/driver.h"

namespace ich6 {

namespace {

constexpr uint16_t kObjectListTag = 0x4102;

struct ListSearch {
    bool found;
    uint32_t skipAdjust;
    uint32_t length;
};

RecordAction StopAtObjectList(void* ctx, uint16_t tag, uint32_t length, uint32_t skipAdjust, StreamData&) {
    if (tag != kObjectListTag) return kSkipBody;
    auto* search = static_cast<ListSearch*>(ctx);
    search->found = true;
    search->skipAdjust = skipAdjust;
    search->length = length;
    return kEndWalk;
}

int NoBody(void*, uint16_t, const uint8_t*, uint32_t, StreamData&) { return 0; }

void ObjectsFinished(StreamData& sd) {
    sd.save.StreamFlags &= static_cast<uint16_t>(~kInSubDocument);
    sd.save.objectsDone = 1;
}

}  // namespace

StageResult ObjectsStage(StreamData& sd) {
    SaveData& s = sd.save;
    if (s.objectsBegun == 0) {
        s.objectsBegun = 1;
        ListSearch search{false, 0, 0};
        const RecordWalker walker{&StopAtObjectList, &NoBody, &search};
        if (WalkRecords(kStyleStream, walker, sd) == 0 || !search.found) {
            ObjectsFinished(sd);
            ResetReadState(SubDoc(sd).lists, sd);
            return kStepContinue;
        }
        const uint32_t bodyLength = search.length >= 6 ? search.length - 6 : 0;
        BuildObjectTable(search.skipAdjust, bodyLength, sd);
        if (sd.objects.count == 0) {
            s.objectsDone = 1;
            return kStepFinished;
        }
        ReadEmbeddedDocument(SubDoc(sd), 0, sd);
        if (sd.objects.count == 1) ObjectsFinished(sd);
        return kStepFinished;
    }
    if (s.objectIndex < sd.objects.count) {
        while (s.objectIndex < sd.objects.count) ReadEmbeddedDocument(SubDoc(sd), s.objectIndex, sd);
        ObjectsFinished(sd);
        return kStepFinished;
    }
    // Nothing left to read (a restored reading position can lead here): the
    // main document must not go on with a sub-document's keys.
    s.StreamFlags &= static_cast<uint16_t>(~kInSubDocument);
    return kStepContinue;
}

}  // namespace ich6
