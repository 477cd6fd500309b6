// The document settings stream: page layout, the two default style
// definitions every document's formatting starts from, the font list with
// its FontKeyTable, and the default tab stops.
#include <cstring>

#include "container/container.h"
#include "format/char_sets.h"
#include "host/host_abi.h"
#include "layout/layout.h"
#include "routines.h"

namespace ich6 {

namespace {

// Bytes read from each record; a shorter body reads as if padded with 0.
constexpr uint32_t kPageLayoutSize = 14;
constexpr uint32_t kDefaultStyleSize = 36;
constexpr uint32_t kTabStopSize = 33;
constexpr uint32_t kFontEntrySize = 64;
constexpr uint32_t kFontNameOffset = 32;
constexpr uint32_t kFontNameSize = 32;
// The FontKeyTable counts its keys in 16 bits.
constexpr uint32_t kMaxFontEntries = 0xFFFF;
constexpr uint32_t kMaxTabStops = 32;

struct SettingsWalk {
    DocState* doc;
    uint16_t objectIndex;
};

// Copies the body into a zeroed record image of fixed size, so that fields
// past the end of a short body read as 0 and nothing outside it is read.
template <uint32_t N>
void Image(uint8_t (&image)[N], const uint8_t* body, uint32_t got) {
    std::memset(image, 0, N);
    if (got > 0) std::memcpy(image, body, got < N ? got : N);
}

// Twips of a length given in whole millimetres, as the page layout reports it.
int32_t PageTwips(uint16_t mm) { return MmTwips(static_cast<uint32_t>(mm) * 40u); }

void ReportPageValues(const DocState& doc, StreamData& sd) {
    const uint16_t* v = doc.pageValues;
    Out<kRoutineProperty>(sd, ICH6_PROP_PAGE_SIZE, PageTwips(v[0]), PageTwips(v[1]), 0u);
    Out<kRoutineProperty>(sd, ICH6_PROP_LEFT_RIGHT_MARGINS, PageTwips(v[4]), PageTwips(v[5]), 0u);
    Out<kRoutineProperty>(sd, ICH6_PROP_TOP_BOTTOM_MARGINS, PageTwips(v[2]), PageTwips(v[3]), 0u);
}

void PageLayoutRecord(SettingsWalk& w, const uint8_t* body, uint32_t got, StreamData& sd) {
    uint8_t r[kPageLayoutSize];
    Image(r, body, got);
    DocState& doc = *w.doc;
    for (int i = 0; i < 6; ++i) doc.pageValues[i] = static_cast<uint16_t>(LeU16(r + 2 + 2 * i) / 40);
    if (InSubDocument(sd)) {
        // A sub-document's page size is reported later, with its object.
        if (sd.objects.records != nullptr && w.objectIndex < sd.objects.count) {
            ObjectRecord& object = sd.objects.records[w.objectIndex];
            object.pageValue2 = doc.pageValues[1];
            object.pageValue1 = doc.pageValues[0];
        }
        return;
    }
    ReportPageValues(doc, sd);
}

void DefaultStyleRecord(SettingsWalk& w, const uint8_t* body, uint32_t got, StreamData& sd) {
    uint8_t r[kDefaultStyleSize];
    Image(r, body, got);
    DocState& doc = *w.doc;
    const uint32_t base = KeyBase(sd);
    const uint16_t code103 = LeU16(r + 0);
    const uint16_t code14 = LeU16(r + 14);
    const uint16_t code9 = LeU16(r + 18);
    doc.code9Value = code9;
    doc.storedDistance[0] = static_cast<uint32_t>(MmTwips(LeU16(r + 24)));
    doc.storedDistance[1] = static_cast<uint32_t>(MmTwips(LeU16(r + 26)));
    uint32_t fonts[4];
    for (int i = 0; i < 4; ++i) fonts[i] = base + LeU16(r + 28 + 2 * i);

    // Definition A, the base paragraph style; definition B, the default
    // character style, is the same without the line spacing.
    for (int definition = 0; definition < 2; ++definition) {
        const bool paragraph = definition == 0;
        BeginStyleDefinition(paragraph ? base : base + 0xFFFFu, paragraph ? 1u : 0u, 0xFFFFFFFFu, sd);
        Out<kRoutineColour>(sd, 1u, 0u);
        Out<kRoutineStyleSetup>(sd, 1u, 0u);
        if (paragraph) Out<kRoutineProperty>(sd, ICH6_PROP_LINE_SPACING, ICH6_SPACING_EXACT, ExactTwips(code14), 0u);
        Out<kRoutineParagraphValues>(sd, 103u, static_cast<uint32_t>(code103 / 2), 0u, 0u);
        Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_SIZE, static_cast<uint32_t>(IntTwips(code9)), 0u, 0u);
        ReportPageValues(doc, sd);
        EndStyleDefinition(sd);
        // The table is empty when a document's settings are read, so this is
        // row 0, the one later rows fall back on.
        if (paragraph) AppendStyleFontRow(doc, fonts[0], fonts[1], fonts[2], fonts[3], base, sd);
    }
}

// Makes room for `keys` keys. Returns the number of keys the table can hold
// afterwards, which is less when the host refused the memory.
uint32_t ReserveFontKeys(DocState& doc, uint32_t keys) {
    if (doc.fontKeyHandle == 0) {
        const Ich6Handle h = SYSNativeAlloc(keys * 4u);
        if (h == 0) return 0;
        doc.fontKeyHandle = h;
        doc.fontKeys = static_cast<uint32_t*>(SYSNativeLock(h));
        doc.fontKeyCapacity = doc.fontKeys != nullptr ? keys : 0;
        return doc.fontKeyCapacity;
    }
    if (doc.fontKeyCapacity >= keys) return doc.fontKeyCapacity;
    SYSNativeUnlock(doc.fontKeyHandle);
    const Ich6Handle h = SYSNativeReAlloc(doc.fontKeyHandle, keys * 4u);
    if (h != 0) {
        doc.fontKeyHandle = h;
        doc.fontKeyCapacity = keys;
    }  // refused: the old block is still there, with its old size
    doc.fontKeys = static_cast<uint32_t*>(SYSNativeLock(doc.fontKeyHandle));
    if (doc.fontKeys == nullptr) doc.fontKeyCapacity = 0;
    return doc.fontKeyCapacity;
}

// Name codes are the document's own byte values: lead x 256 + trail for a
// double-byte character. A lead byte whose trail would lie outside the
// field is an incomplete character and ends the name.
uint32_t FontNameCodes(const uint8_t* name, uint32_t charSetId, uint16_t (&codes)[kFontNameSize]) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < kFontNameSize && name[i] != 0;) {
        if (IsLeadByte(charSetId, name[i]) != 0) {
            if (i + 1 >= kFontNameSize) break;
            codes[count++] = static_cast<uint16_t>(name[i] * 256u + name[i + 1]);
            i += 2;
        } else {
            codes[count++] = name[i];
            i += 1;
        }
    }
    return count;
}

void FontListRecord(SettingsWalk& w, const uint8_t* body, uint32_t got, StreamData& sd) {
    DocState& doc = *w.doc;
    uint32_t entries = got / kFontEntrySize;  // only whole entries
    if (entries > kMaxFontEntries) entries = kMaxFontEntries;
    const uint32_t room = ReserveFontKeys(doc, entries + 1);
    const uint32_t base = KeyBase(sd);
    uint32_t stored = 0;
    FontKeysRewritten(doc);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = body + i * kFontEntrySize;
        const uint32_t key = base + LeU16(entry + 2);
        // Without the table's memory the fonts are still reported; only the
        // attribute bits derived from font keys are then lost.
        if (i < room) doc.fontKeys[stored++] = key;
        uint16_t codes[kFontNameSize];
        const uint32_t count = FontNameCodes(entry + kFontNameOffset, sd.charSetId, codes);
        Out<kRoutineFont>(sd, key, 0x1000u, codes, count & 0xFFu, ICH6_CS_SHIFT_JIS);
    }
    doc.fontKeyCount = static_cast<uint16_t>(stored);
}

void TabStopRecord(const uint8_t* body, uint32_t got, StreamData& sd) {
    uint8_t r[kTabStopSize];
    Image(r, body, got);
    uint32_t count = r[32];
    if (count > kMaxTabStops) count = kMaxTabStops;  // the field holds 32 stops
    Out<kRoutineProperty>(sd, ICH6_PROP_TAB_STOPS_BEGIN, 0u, 0u, 0u);
    Ich6TabStop tab{0x501u, 0u, 0u, 0u};
    for (uint32_t i = 0; i < count; ++i) {
        // Each byte is the stop's own column (documents hold 7, 15, 23, ...),
        // not a distance from the previous stop.
        tab.position = r[i];
        Out<kRoutineTabStop>(sd, &tab);
    }
    Out<kRoutineProperty>(sd, ICH6_PROP_TAB_STOPS_END, 0u, 0u, 0u);
}

uint32_t WantSettings(void*, uint16_t tag, uint32_t bodyLen) {
    switch (tag) {
        case kPageLayoutRecord: return kPageLayoutSize;
        case kDefaultStyleRecord: return kDefaultStyleSize;
        case kTabStopRecord: return kTabStopSize;
        case kFontListRecord: {
            const uint32_t whole = bodyLen / kFontEntrySize;
            return (whole < kMaxFontEntries ? whole : kMaxFontEntries) * kFontEntrySize;
        }
        default: return kStepOverRecord;  // header/footer records are read by a later pass
    }
}

void HandleSettings(void* ctx, uint16_t tag, const uint8_t* body, uint32_t got, StreamData& sd) {
    SettingsWalk& w = *static_cast<SettingsWalk*>(ctx);
    switch (tag) {
        case kPageLayoutRecord: PageLayoutRecord(w, body, got, sd); break;
        case kDefaultStyleRecord: DefaultStyleRecord(w, body, got, sd); break;
        case kFontListRecord: FontListRecord(w, body, got, sd); break;
        case kTabStopRecord: TabStopRecord(body, got, sd); break;
        default: break;
    }
}

}  // namespace

void ReadDocumentSettings(DocState& doc, uint16_t objectIndex, StreamData& sd) {
    SettingsWalk w{&doc, objectIndex};
    const LayoutRecordReader reader{&WantSettings, &HandleSettings, &w};
    WalkLayoutRecords(doc, kSettingsStream, reader, sd);
}

}  // namespace ich6
