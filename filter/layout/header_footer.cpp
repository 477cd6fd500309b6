// Headers and footers of the main document: the page line and up to four
// header and four footer items, each reported as a block of its own,
// numbered by the block counter. The bodies come from the settings stream's
// header/footer records, copied into the stream state by the second pass.
#include "format/char_sets.h"
#include "host/host_abi.h"
#include "layout/layout.h"
#include "routines.h"

namespace ich6 {

namespace {

constexpr uint32_t kPageLineTextSize = 12;
constexpr uint32_t kItemTextSize = 51;
constexpr uint32_t kAttrEntrySize = 24;
constexpr uint32_t kItemsPerKind = 4;
constexpr uint32_t kMaxSelector = 2;
constexpr uint32_t kMaxPosition = 2;
constexpr uint32_t kDefaultCharacterStyle = 0xFFFF;  // of the main document

struct BlockId {
    uint32_t type;
    uint32_t offset;  // added to the block counter
};

// By kind, then page selector.
constexpr BlockId kBlockIds[2][3] = {
    {{12, 2}, {10, 3}, {14, 1}},  // header
    {{20, 5}, {18, 6}, {22, 4}},  // footer
};

Ich6HeaderFooterInfo Info(uint32_t kind, uint32_t distance) {
    Ich6HeaderFooterInfo info{};
    if (kind == kHeader) {
        info.field[0] = 8;
        info.field[5] = 1;
        info.field[6] = 33;
        info.field[8] = distance;
    } else {
        info.field[0] = 4;
        info.field[13] = 12;
        info.field[14] = 36;
        info.field[16] = distance;
    }
    return info;
}

// Steps 1 to 3 of a block: info record, link, opening.
void OpenBlock(uint32_t selector, uint32_t kind, uint32_t distance, StreamData& sd) {
    const BlockId& id = kBlockIds[kind][selector];
    const uint32_t counter = sd.save.headerFooter.blockCounter;
    const uint32_t number = counter + id.offset;
    const Ich6HeaderFooterInfo info = Info(kind, distance);
    Out<kRoutineHeaderFooterBlock>(sd, id.type, number, &info);
    Out<kRoutineHeaderFooterValues>(sd, 0u, counter, number);
    Out<kRoutineOpen>(sd, ICH6_TAG_HEADFOOT, counter, nullptr);
}

void CloseBlock(StreamData& sd) {
    Out<kRoutineClose>(sd, ICH6_TAG_HEADFOOT, sd.save.headerFooter.blockCounter);
    sd.save.headerFooter.blockCounter += 1;
}

const uint8_t* KindSettings(const StreamData& sd, uint32_t kind) {
    return kind == kHeader ? sd.hf.headerSettings : sd.hf.footerSettings;
}

const uint8_t* ItemText(const StreamData& sd, uint32_t kind, uint32_t item) {
    return (kind == kHeader ? sd.hf.headerTexts : sd.hf.footerTexts) + kItemTextSize * item;
}

const uint8_t* ItemAttrs(const StreamData& sd, uint32_t kind, uint32_t item) {
    return sd.hf.textAttrs + kAttrEntrySize * (1 + kItemsPerKind * kind + item);
}

// Classes tested in this order: double-byte, 0xA1..0xFE, the digits 0 to 8,
// anything else.
uint32_t CharClass(bool doubleByte, uint8_t b) {
    if (doubleByte) return 0;
    if (b >= 0xA1 && b <= 0xFE) return 1;
    if (b >= 0x30 && b <= 0x38) return 3;
    return 2;
}

// The font keys of the main document's base paragraph style (key 0). False
// when its row is missing: the base fonts are then unknown and nothing is
// selected where they would be used.
bool BaseFonts(StreamData& sd, uint32_t (&fonts)[4]) {
    const DocState& doc = MainDoc(sd);
    if (doc.fonts.styles.rows == nullptr) return false;
    uint32_t rows = sd.save.styleFontCount;
    if (rows > doc.fonts.styles.capacity) rows = doc.fonts.styles.capacity;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t* row = doc.fonts.styles.rows + 5 * r;
        if (row[0] == 0) {
            for (int c = 0; c < 4; ++c) fonts[c] = row[1 + c];
            return true;
        }
    }
    return false;
}

}  // namespace

void OpenHeaderFooterBlock(uint32_t selector, uint32_t kind, uint32_t item, StreamData& sd) {
    if (selector > kMaxSelector || kind > kFooter || item >= kItemsPerKind) return;
    // Items take their kind's distance as the settings record gives it.
    OpenBlock(selector, kind, LeU16(KindSettings(sd, kind)), sd);
}

void EmitPageLineBlock(uint32_t placement, StreamData& sd) {
    const uint32_t kind = placement == 0 ? kHeader : kFooter;
    const uint8_t flags = sd.hf.pageLine[0];
    OpenBlock(2, kind, static_cast<uint32_t>(MmTwips(LeU16(sd.hf.pageLineDistance + 2))), sd);
    switch ((flags >> 2) & 3) {
        case 0: Out<kRoutineProperty>(sd, ICH6_PROP_ALIGNMENT, ICH6_ALIGN_LEFT, 0u, 0u); break;
        case 1: Out<kRoutineProperty>(sd, ICH6_PROP_ALIGNMENT, ICH6_ALIGN_CENTRE, 0u, 0u); break;
        case 2: Out<kRoutineProperty>(sd, ICH6_PROP_ALIGNMENT, ICH6_ALIGN_RIGHT, 0u, 0u); break;
        default: break;
    }
    EmitStoredText(0, sd.hf.pageLine + 2, kPageLineTextSize, sd.hf.textAttrs, sd);
    CloseBlock(sd);
}

void EmitHeaderFooterItems(uint32_t selector, uint32_t kind, StreamData& sd) {
    if (selector > kMaxSelector || kind > kFooter) return;
    const uint8_t* settings = KindSettings(sd, kind);
    for (uint32_t i = 0; i < kItemsPerKind; ++i) {
        const uint8_t flags = settings[2 + 2 * i];
        const uint32_t position = flags & 3;
        const uint32_t pageSelector = (flags >> 2) & 3;
        const uint8_t* text = ItemText(sd, kind, i);
        if (pageSelector != selector || text[0] == 0 || position > kMaxPosition ||
            sd.save.headerFooter.positionFlags[position] != 0)
            continue;
        OpenHeaderFooterBlock(selector, kind, i, sd);
        sd.save.headerFooter.positionFlags[position] = 1;
        if (position == 1) Out<kRoutineProperty>(sd, ICH6_PROP_ALIGNMENT, ICH6_ALIGN_CENTRE, 0u, 0u);
        if (position == 2) Out<kRoutineProperty>(sd, ICH6_PROP_ALIGNMENT, ICH6_ALIGN_RIGHT, 0u, 0u);
        EmitStoredText(1, text, kItemTextSize, ItemAttrs(sd, kind, i), sd);
        CloseBlock(sd);
    }
}

void EmitStoredText(uint32_t mode, const uint8_t* text, uint32_t fieldSize, const uint8_t* attrEntry, StreamData& sd) {
    uint32_t base[4] = {0, 0, 0, 0};
    const bool baseKnown = BaseFonts(sd, base);
    if (fieldSize == 0 || text[0] == 0) return;
    const uint16_t version = FormatVersion(MainDoc(sd).header);

    bool on82 = false, on83 = false, sized = false;  // which closing calls are owed
    int32_t lastClass = -1;
    for (uint32_t i = 0; i < fieldSize && text[i] != 0;) {
        const uint8_t b = text[i];
        const bool doubleByte = IsLeadByte(sd.charSetId, b) != 0;
        // A lead byte without its trail byte inside the field (or followed
        // by the terminating 0) is an incomplete character: the text ends.
        if (doubleByte && (i + 1 >= fieldSize || text[i + 1] == 0)) break;
        const uint32_t cls = CharClass(doubleByte, b);

        if (static_cast<int32_t>(cls) != lastClass) {
            const bool first = lastClass < 0;
            lastClass = static_cast<int32_t>(cls);
            const uint32_t own = LeU16(attrEntry + 4 + 2 * cls);
            uint32_t font = own;
            bool known = true;
            if (version == 2 || (version == 3 && (own == 0 || own == 0xFFFE))) {
                font = base[cls];
                known = baseKnown;
            }
            if (known) Out<kRoutineSelectFont>(sd, font);
            if (first) {
                if (known && (font & 0x1) != 0) {
                    Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_ITALIC, 1u, 0u);
                    on83 = true;
                }
                if (known && (font & 0x2) != 0) {
                    Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_BOLD, 1u, 0u);
                    on82 = true;
                }
                if (version != 2) {
                    Out<kRoutineValue>(sd, static_cast<uint32_t>((LeU16(attrEntry + 22) & 0x0FFF) / 4));
                    sized = true;
                }
            }
        }

        const uint32_t code = doubleByte ? b * 256u + text[i + 1] : b;
        if (mode == 0 && code == 0x3F) {
            Out<kRoutineSpecial>(sd, 8u);  // the page line's place holder for the page number
        } else {
            Out<kRoutineChar>(sd, code);
        }
        i += doubleByte ? 2 : 1;
    }

    if (on82) Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_BOLD, 0u, 0u);
    if (on83) Out<kRoutineProperty>(sd, ICH6_PROP_CHAR_ATTRIBUTE, ICH6_ATTR_ITALIC, 0u, 0u);
    if (sized) Out<kRoutineStyleCode>(sd, 23u, kDefaultCharacterStyle, 2u);
}

}  // namespace ich6
