// The stream driver: the read loop's stage machine, the walk over tagged
// record streams, the text pump, embedded sub-documents, the object list,
// the header/footer pass and the secondary text.
#ifndef ICH6_FILTER_DRIVER_H
#define ICH6_FILTER_DRIVER_H

#include "../ich6.h"

namespace ich6 {

// How a stage step ended.
enum StageResult {
    kStepFinished,   // the read loop makes routine 5 (9, 0), then the call returns 0
    kStepContinue,   // nothing (more) to do here: the call goes on with the next stage
    kStepSuspended,  // the interpreter stopped at the host's request: return 0 at once
    kDocumentEnded,  // routine 5 (2, 0) was made: return 0xFFFFFFFF
};

// ---- walking a record stream of the main document (type 0 or 16) --------
enum RecordAction { kSkipBody, kReadBody, kEndWalk };
struct RecordWalker {
    // Called after each 6-byte record header; skipAdjust is the bytes of
    // skip-listed blocks inside the record's span. kEndWalk leaves the
    // stream positioned at the start of the body.
    RecordAction (*decide)(void* ctx, uint16_t tag, uint32_t length, uint32_t skipAdjust, StreamData& sd);
    // Called with the body in the work buffer (bodyLen valid bytes) when
    // decide asked for it. Nonzero ends the walk.
    int (*body)(void* ctx, uint16_t tag, const uint8_t* body, uint32_t bodyLen, StreamData& sd);
    void* ctx;
};
// Returns 1 if the stream exists and was walked, 0 if it is absent.
int WalkRecords(uint16_t type, const RecordWalker& walker, StreamData& sd);

// ---- stages -------------------------------------------------------------
StageResult ObjectsStage(StreamData& sd);        // embedded sub-documents
StageResult LayoutStage(StreamData& sd);         // settings and styles of the main document
void HeaderFooterPass(StreamData& sd);           // second walk of the settings stream
StageResult SecondaryTextStage(StreamData& sd);  // the style stream's secondary text
StageResult MainTextStage(StreamData& sd);       // main text, object descriptions, end

// ---- text pump -----------------------------------------------------------
void SelectDefaultDefinitions(StreamData& sd);
// 1 when the text is finished, 0 when the interpreter stopped at the host's request.
int PumpText(DocState& doc, StreamData& sd);

// ---- embedded sub-documents -------------------------------------------------
// The stream stands at the body of record 0x4102, bodyLength bytes long;
// skipAdjust is the walk's skip adjustment for that record.
void BuildObjectTable(uint32_t skipAdjust, uint32_t bodyLength, StreamData& sd);
int ReadEmbeddedDocument(DocState& doc, uint16_t objectIndex, StreamData& sd);

}  // namespace ich6

#endif  // ICH6_FILTER_DRIVER_H
