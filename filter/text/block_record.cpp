// Block records (0x1E) of the text stream: a BlockRecord opens a block
// level that owes its pad count in spaces once its bytes are used up, and
// may anchor an object or open a frame; a BlockContentRecord adjusts the
// innermost level before its content.
#include "host/host_abi.h"
#include "routines.h"
#include "text/text.h"

namespace ich6 {

namespace {

constexpr uint32_t kShortHeader = 12;
constexpr uint32_t kLongHeader = 30;
constexpr uint16_t kMaxBlockLevel = 3;  // four levels, 0 to 3

enum BlockFlags : uint8_t {
    kContentRecord = 0x80,
    kLongHeaderFlag = 0x01,
    kExtraBytes = 0x02,
};

enum BlockKind : uint16_t {
    kObjectAnchor = 0xE,
    kFrame = 0xF,
};

// The innermost open level, or -1 when none is open (or BlockTop holds no
// valid level).
int32_t TopLevel(const BlockLevels& levels) { return levels.BlockTop <= kMaxBlockLevel ? levels.BlockTop : -1; }

// Opens a level. With four levels open there is no room for a fifth: the
// block's bytes are then read as part of the levels already open and its
// pad spaces are not owed.
void PushLevel(uint16_t total, uint16_t width, BlockLevels& levels) {
    uint16_t& top = levels.BlockTop;
    if (top != kNoBlockLevel && top >= kMaxBlockLevel) return;
    top = top == kNoBlockLevel ? 0 : static_cast<uint16_t>(top + 1);
    levels.BlockRemaining[top] = total;
    levels.BlockPad[top] = width;
}

void KindStep(uint16_t kind, uint16_t object, StreamData& sd) {
    SaveData& s = sd.save;
    if (kind == kObjectAnchor) {
        Out<kRoutineObjectAnchor>(sd, 1u, ICH6_KEY_OBJECT(object));
        return;
    }
    if (kind != kFrame) return;
    if ((s.StreamFlags & kFrameOpen) != 0) {
        Out<kRoutineClose>(sd, ICH6_TAG_HEADFOOT, ICH6_KEY_OBJECT(s.FrameObject));
        s.StreamFlags = static_cast<uint16_t>(s.StreamFlags & ~kFrameOpen);
    }
    if (object == 0) return;  // object 0 only closes the open frame
    s.FrameObject = object;
    Out<kRoutineOpen>(sd, ICH6_TAG_HEADFOOT, ICH6_KEY_OBJECT(object), nullptr);
    Out<kRoutineSelectStyle>(sd, s.ParagraphStyle);
    s.FontClass = -1;
    s.StreamFlags = static_cast<uint16_t>(s.StreamFlags | kFrameOpen);
}

// Alignment spaces and the pad adjustment of a BlockContentRecord. A
// content record met with no level open has no pad to adjust.
void ContentRecord(DocState& doc, uint16_t kind, uint16_t width, StreamData& sd) {
    BlockLevels& levels = sd.save.levels;
    const int32_t t = TopLevel(levels);
    if (t >= 0 && levels.BlockAlign != 0) {
        uint32_t p = static_cast<uint32_t>(levels.BlockPad[t]);
        if (p > width) {
            p -= width;
            if (levels.BlockAlign == 2) p /= 2;
            for (uint32_t i = 0; i < p; ++i) {
                SelectClassFont(doc, 0, sd);
                Out<kRoutineChar>(sd, 0x20u);
            }
        }
    }
    levels.BlockAlign = 0;
    if (t >= 0 && kind == 0) {
        const int64_t diff = static_cast<int64_t>(levels.BlockPad[t]) - width;
        levels.BlockPad[t] = static_cast<int32_t>(diff < 0 ? -diff : diff);
    }
}

}  // namespace

int32_t BlockRecord(DocState& doc, const uint8_t* text, uint32_t pos, uint32_t length, StreamData& sd) {
    if (pos >= length) return -1;
    const uint32_t avail = length - pos;
    if (avail < kShortHeader) return -1;
    const uint8_t* r = text + pos;
    const uint8_t flags = r[1];
    const uint16_t total = LeU16(r + 2);
    const uint16_t width = LeU16(r + 4);
    const uint16_t kind = LeU16(r + 6);
    const uint32_t options = LeU32(r + 8);
    const bool content = (flags & kContentRecord) != 0;
    const bool longHeader = !content && (flags & kLongHeaderFlag) != 0;
    if ((total > 29 || longHeader) && avail < kLongHeader) return -1;
    // The long header's own fields exist only in blocks long enough to hold it.
    const bool wide = total > 29;
    const bool noContent = wide && (r[12] & 0x1) != 0;
    const uint16_t object = wide ? LeU16(r + 26) : 0;
    const uint16_t extra = wide ? LeU16(r + 28) : 0;

    uint32_t consumed;
    if (content) {
        // Stepping over the covered bytes takes at least the record itself,
        // so that a total of 0 still moves the text on.
        consumed = kind != 0 ? (total > kShortHeader ? total : kShortHeader) : kShortHeader;
    } else if (!longHeader) {
        consumed = kShortHeader;
    } else if (noContent) {
        consumed = total;  // > 29 here
    } else {
        consumed = kLongHeader + ((flags & kExtraBytes) != 0 ? extra : 0u);
    }
    if (consumed > avail) return -1;  // nothing done; presented again in the next buffer

    SaveData& s = sd.save;
    if (content) {
        ContentRecord(doc, kind, width, sd);
    } else if (!longHeader) {
        PushLevel(total, width, s.levels);  // the content follows as text of the block
    } else {
        if (!noContent) {
            s.levels.BlockAlign = (options & 0x1000) != 0 ? 2 : (options & 0x2000) != 0 ? 1 : 0;
        }
        PushLevel(total, width, s.levels);
        KindStep(kind, object, sd);
    }
    return static_cast<int32_t>(consumed);
}

}  // namespace ich6
