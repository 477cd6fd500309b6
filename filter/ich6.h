// The filter's per-instance state: FilterProc, StreamData, SaveData and the
// records they hold. Everything one instance knows lives in one host block;
// the leading 460 bytes (SaveData) are the whole reading position, which the
// host may copy out after any read call and put back later.
#ifndef ICH6_FILTER_ICH6_H
#define ICH6_FILTER_ICH6_H

#include <cstddef>
#include <cstdint>

#include "format/numbers.h"
#include "ich6_exports.h"

namespace ich6 {

// ---- growable host blocks ----------------------------------------------

struct HostBuffer {
    uint8_t* ptr;       // locked address; valid while handle != 0
    Ich6Handle handle;  // 0 while nothing is allocated
    uint32_t size;      // bytes the block was last sized to
};

// An index beside a list that keeps its own order: a hash table from a
// value to the first position holding it (container/key_index.cpp).
struct KeyIndex {
    Ich6Handle handle;  // 0 while there is no table
    uint32_t* slots;    // position + 1 per slot, 0 empty
    uint32_t capacity;  // slots, a power of two
    uint32_t indexed;   // positions 0 .. indexed - 1 are in the table
};

struct BlockList {  // lives in a host block of its own
    Ich6Handle entriesHandle;
    uint32_t* entries;
    uint16_t freeSlots;
    uint16_t count;
    uint32_t lowest;   // the least and the greatest of the count entries:
    uint32_t highest;  // most blocks asked about lie outside them
    KeyIndex index;    // built once the list is long
};

// The indexes beside a document's style font table and FontKeyTable; in a
// host block of their own, made when a table grows long.
struct DocIndexes {
    KeyIndex styleRows;  // style key -> row
    KeyIndex fontKeys;
};

struct DirEntry {
    uint16_t id;
    uint16_t type;
    uint16_t attribute;
    uint32_t startBlock;
    uint32_t length;
    uint32_t absOffset;
};

constexpr int kMaxDirEntries = 16;

// Everything known about one container: #1 the main document, #2 the
// embedded sub-document being read.
struct DocState {
    uint8_t header[kFileHeaderSize];  // cleared image; only the HeaderField offsets filled
    DirEntry entries[kMaxDirEntries];
    uint32_t code9Value;
    // style font table: rows of five u32 (style key, four class fonts)
    Ich6Handle styleFontHandle;
    uint32_t* styleFontRows;
    uint32_t styleFontCapacity;  // rows
    // FontKeyTable
    Ich6Handle fontKeyHandle;
    uint32_t* fontKeys;
    uint32_t fontKeyCapacity;  // keys
    uint16_t fontKeyCount;
    BlockList* attrVisited;
    Ich6Handle attrVisitedHandle;
    HostBuffer attrValueBuffer;
    Ich6Handle runVisitedHandle;
    BlockList* runVisited;
    HostBuffer runLengthBuffer;
    uint16_t entryCount;
    uint16_t pageValues[6];      // whole millimetres, page values 1..6
    uint32_t storedDistance[2];  // twips
    uint32_t textLength;
    uint32_t headerEnd;
    uint32_t blockBase;
    Ich6Handle indexesHandle;
    DocIndexes* indexes;
};

inline uint16_t HeaderU16(const DocState& d, HeaderField f) {
    return static_cast<uint16_t>(d.header[f] | (d.header[f + 1] << 8));
}
inline uint16_t FormatVersion(const DocState& d) { return HeaderU16(d, kHdrFormatVersion); }
inline uint16_t DataOffset(const DocState& d) { return HeaderU16(d, kHdrDataOffset); }
inline uint16_t DirCount(const DocState& d) { return HeaderU16(d, kHdrDirCount); }
inline uint16_t BlockSize(const DocState& d) { return HeaderU16(d, kHdrBlockSize); }
inline uint16_t ContBlock(const DocState& d) { return HeaderU16(d, kHdrContBlock); }

struct ObjectRecord {
    uint16_t kind;    // always 1 in the table
    uint32_t offset;  // from objectBase
    uint32_t length;
    uint16_t splitFlag;
    uint32_t splitPos;
    uint32_t pageValue2;  // whole millimetres
    uint32_t pageValue1;
};

struct SkipList {
    Ich6Handle handle;
    uint16_t capacity;
    uint16_t count;
    uint32_t* entries;  // file block numbers, ascending
};

// Bodies of the header/footer records of the settings stream.
struct HeaderFooterState {
    uint8_t headerTexts[204];      // 0x3072
    uint8_t footerTexts[204];      // 0x3074
    uint8_t headerSettings[10];    // 0x3071
    uint8_t footerSettings[10];    // 0x3073
    uint8_t textAttrs[216];        // 0x3079
    uint8_t pageLine[16];          // 0x306A
    uint8_t pageLineDistance[16];  // 0x306C
};

// StreamFlags bits.
enum : uint16_t {
    kDivisionOpen = 0x1,
    kFrameOpen = 0x2,
    kSecondaryText = 0x4,
    kInSubDocument = 0x8,
};

struct WindowBlock {
    uint32_t block;
    uint16_t read;  // 1 read as text, 0 skipped
};

// The reading position. Exactly 460 bytes; its order is the filter's own.
struct SaveData {
    uint16_t layoutDone;
    uint16_t secondaryDone;
    uint16_t objectsDone;
    uint16_t objectsBegun;
    uint16_t settingsPassDone;
    uint16_t suspended;
    uint16_t AttributeApplied;
    uint16_t secondaryRunsLoaded;
    uint32_t TextConsumed;
    uint16_t StreamFlags;
    uint16_t FrameObject;
    uint32_t indexPairs[4][2];  // (first, last) per pair
    uint16_t indexPairCursor;
    uint16_t windowPos;
    uint32_t windowFilePos;
    uint16_t windowFill;
    uint16_t AttrValueIndex;
    uint16_t AttrValueFill;
    uint16_t RunLengthIndex;
    uint16_t RunLengthFill;
    uint16_t RunLengthResume;
    uint32_t attrNextBlock;
    uint16_t AttrValueResume;
    uint16_t reserved0;
    uint32_t runNextBlock;
    uint32_t attrBlock;
    uint32_t runBlock;
    uint32_t chainTablePos;
    WindowBlock windowBlocks[4];
    int32_t BlockPad[4];
    int32_t BlockRemaining[4];
    uint8_t BlockAlign;
    uint8_t reserved1;
    uint16_t BlockTop;  // 0xFFFF when no level is open
    uint32_t RunOffset;
    uint32_t styleFontCount;
    uint32_t ParagraphStyle;
    uint32_t CharacterStyle;
    uint32_t FontOverride;
    uint32_t secondaryFilePos;
    uint32_t secondaryLeft;
    uint16_t positionFlags[3];
    uint16_t reserved2;
    uint32_t blockCounter;
    uint32_t docOrigin;
    uint16_t objectIndex;
    uint16_t reserved3;
    uint32_t objectBase;
    uint32_t AttrFlags;
    int32_t FontClass;
    uint32_t CurrentFont;
    uint32_t secondaryOffset;
    uint16_t carryLen;
    uint8_t carry[200];
    uint16_t holeFirst;
    uint16_t holeCount;
    uint8_t reserved4[460 - 442];  // spare, keeps the size fixed
};
static_assert(sizeof(SaveData) == ICH6_SAVE_DATA_SIZE, "SaveData must stay 460 bytes");

constexpr uint16_t kNoBlockLevel = 0xFFFF;
constexpr uint32_t kWindowSize = 2048;
constexpr uint32_t kCarrySize = sizeof(SaveData::carry);

// The secondary text's run table: where it lies in the file, and the block
// it is read into.
struct SecondaryRuns {
    uint32_t length;
    uint32_t filePos;
    HostBuffer buffer;
};

// The embedded objects the object list names, in a host block of their own.
struct ObjectTable {
    uint16_t count;
    ObjectRecord* records;
    Ich6Handle handle;  // 0: not the instance's own (a test's array)
};

// The image a host copies out and back (save) first; after it, by part,
// what the filter keeps between read calls.
struct StreamData {
    SaveData save;
    HostStream* stream;
    DocState doc[2];  // [0] main document, [1] embedded sub-document
    uint32_t charSetId;
    HeaderFooterState hf;         // headers and footers, copied by the second pass
    SecondaryRuns secondaryRuns;  // the secondary text's run table
    ObjectTable objects;          // the embedded objects
    HostBuffer work;              // the work buffer every reader shares
    SkipList skip;                // blocks the text skips
};
static_assert(offsetof(StreamData, save) == 0, "the image the host copies lies at the start");
static_assert(sizeof(StreamData) <= ICH6_STREAM_DATA_SIZE, "StreamData grew past its reported size");

constexpr int kRoutineSlots = 148;

}  // namespace ich6

// Declared at global scope because the exported C interface names it.
struct FilterProc {
    ich6::StreamData sd;
    uint8_t streamDataPad[ICH6_STREAM_DATA_SIZE - sizeof(ich6::StreamData)];
    Ich6Routine routines[ich6::kRoutineSlots];  // SoRoutineTable
    Ich6Word user1;
    Ich6Word user2;
    Ich6Handle ownHandle;
};
static_assert(offsetof(FilterProc, routines) == ICH6_STREAM_DATA_SIZE, "the routine table follows the stream data");

namespace ich6 {

inline FilterProc& ProcOf(StreamData& sd) { return *reinterpret_cast<FilterProc*>(&sd); }
inline DocState& MainDoc(StreamData& sd) { return sd.doc[0]; }
inline DocState& SubDoc(StreamData& sd) { return sd.doc[1]; }
inline bool InSubDocument(const StreamData& sd) { return (sd.save.StreamFlags & kInSubDocument) != 0; }

// KeyBase: 0 in the main document, 0x80000000 + (objectIndex << 16) inside a
// sub-document, all modulo 2^32.
inline uint32_t KeyBase(const StreamData& sd) {
    return InSubDocument(sd) ? 0x80000000u + (static_cast<uint32_t>(sd.save.objectIndex) << 16) : 0u;
}

// Little-endian field readers for file bytes.
inline uint16_t LeU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LeU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace ich6

#endif  // ICH6_FILTER_ICH6_H
