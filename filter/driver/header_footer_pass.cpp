// The second walk over the main document's settings stream: the header and
// footer records are copied into the header/footer state, record 0x306B is
// reported as the page record, and then the page line, headers and footers
// are reported.
#include <cstring>

#include "container/container.h"
#include "driver/driver.h"
#include "layout/layout.h"
#include "routines.h"

namespace ich6 {

namespace {

struct Extent {
    uint8_t* field;
    uint32_t size;
};

// The part of the header/footer state a record fills; none for other tags.
Extent FieldOf(uint16_t tag, HeaderFooterState& hf) {
    switch (tag) {
        case kPageLineRecord: return {hf.pageLine, sizeof hf.pageLine};
        case kPageLineDistanceRecord: return {hf.pageLineDistance, sizeof hf.pageLineDistance};
        case kHeaderSettingsRecord: return {hf.headerSettings, sizeof hf.headerSettings};
        case kHeaderTextsRecord: return {hf.headerTexts, sizeof hf.headerTexts};
        case kFooterSettingsRecord: return {hf.footerSettings, sizeof hf.footerSettings};
        case kFooterTextsRecord: return {hf.footerTexts, sizeof hf.footerTexts};
        case kHeaderFooterAttrsRecord: return {hf.textAttrs, sizeof hf.textAttrs};
        default: return {nullptr, 0};
    }
}

RecordAction WantHeaderFooter(void*, uint16_t tag, uint32_t, uint32_t, StreamData& sd) {
    return tag == kPageRecord || FieldOf(tag, sd.hf).field != nullptr ? kReadBody : kSkipBody;
}

void ReportPageRecord(const uint8_t* body, uint32_t bodyLen, StreamData& sd) {
    Ich6PageRecord rec{};
    const uint8_t flags = bodyLen > 0 ? body[0] : 0;
    rec.field[4] = (flags & 0x2) ? 8u : 1u;
    rec.field[5] = 1;
    rec.field[7] = 0xFFFFFFFFu;
    Out<kRoutinePageRecord>(sd, 1u, static_cast<const void*>(&rec), 0u);
}

// A body shorter than its field fills what it holds and the rest of the
// field reads as zeros, as if the record were absent there: the state never
// mixes this record with an earlier one or with bytes behind the body.
int TakeBody(void*, uint16_t tag, const uint8_t* body, uint32_t bodyLen, StreamData& sd) {
    if (tag == kPageRecord) {
        ReportPageRecord(body, bodyLen, sd);
        return 0;
    }
    const Extent e = FieldOf(tag, sd.hf);
    if (e.field == nullptr) return 0;
    const uint32_t n = bodyLen < e.size ? bodyLen : e.size;
    if (n != 0) std::memcpy(e.field, body, n);
    std::memset(e.field + n, 0, e.size - n);
    return 0;
}

void ClearPositionFlags(HeaderFooterPosition& position) {
    for (uint16_t& f : position.positionFlags) f = 0;
}

}  // namespace

void HeaderFooterPass(StreamData& sd) {
    SaveData& s = sd.save;
    if (s.settingsPassDone != 0) return;
    s.settingsPassDone = 1;

    const DocState& main = MainDoc(sd);
    const int entry = FindEntry(main.dir, kSettingsStream);
    if (entry < 0 || main.dir.entries[entry].length == 0) return;

    const RecordWalker walker{&WantHeaderFooter, &TakeBody, nullptr};
    WalkRecords(kSettingsStream, walker, sd);

    SelectDefaultDefinitions(sd);
    const uint8_t pageLineFlags = sd.hf.pageLine[0];
    if (pageLineFlags & 0x1) EmitPageLineBlock((pageLineFlags & 0x2) ? 0u : 1u, sd);
    for (uint32_t kind = kHeader; kind <= kFooter; ++kind) {
        for (uint32_t selector = 0; selector < 3; ++selector) {
            EmitHeaderFooterItems(selector, kind, sd);
            ClearPositionFlags(s.headerFooter);
        }
    }
}

}  // namespace ich6
