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

// The container's file header and where its parts begin in the file:
// every block-aware read needs these and nothing else of the document.
struct FileHeader {
    uint8_t image[kFileHeaderSize];  // cleared image; only the HeaderField offsets filled
    uint32_t end;                    // file position after the header: the first index record
    uint32_t blockBase;              // file position of block 0
};

inline uint16_t HeaderU16(const FileHeader& h, HeaderField f) {
    return static_cast<uint16_t>(h.image[f] | (h.image[f + 1] << 8));
}
inline uint16_t FormatVersion(const FileHeader& h) { return HeaderU16(h, kHdrFormatVersion); }
inline uint16_t DataOffset(const FileHeader& h) { return HeaderU16(h, kHdrDataOffset); }
inline uint16_t DirCount(const FileHeader& h) { return HeaderU16(h, kHdrDirCount); }
inline uint16_t BlockSize(const FileHeader& h) { return HeaderU16(h, kHdrBlockSize); }
inline uint16_t ContBlock(const FileHeader& h) { return HeaderU16(h, kHdrContBlock); }

// The stream directory: which streams the container holds and where, read
// once at open (or when a sub-document is entered) and only looked up after.
struct Directory {
    DirEntry entries[kMaxDirEntries];
    uint16_t entryCount;
    uint32_t textLength;  // the text stream's length, from its entry
};

// Rows of five u32 (style key, four class fonts): row 0 the base paragraph
// style of the settings stream, then one per style of the style stream.
struct StyleFontTable {
    Ich6Handle handle;
    uint32_t* rows;
    uint32_t capacity;  // rows
};

// The FontKeyTable: the font keys the settings stream lists.
struct FontKeyTable {
    Ich6Handle handle;
    uint32_t* entries;
    uint32_t capacity;  // keys
    uint16_t count;
};

// The two tables a font selection reads, and the indexes beside them:
// written by the style and settings streams, read by the text.
struct FontTables {
    StyleFontTable styles;
    FontKeyTable keys;
    Ich6Handle indexesHandle;
    DocIndexes* indexes;
};

// One attribute list (attribute values or run lengths): the list blocks
// met so far, which the text window steps over, and the block in hand.
struct AttributeList {
    BlockList* visited;
    Ich6Handle visitedHandle;
    HostBuffer block;
};

// The two attribute lists, which move on through the chain table together.
struct AttributeLists {
    AttributeList values;  // attribute values
    AttributeList runs;    // run lengths
};

// What the settings stream's records keep for readers after them: the page
// values (reported again with the default style), the stored distances (for
// the text's divisions) and the default character size (code 9).
struct SettingsValues {
    uint16_t pageValues[6];      // whole millimetres, page values 1..6
    uint32_t storedDistance[2];  // twips
    uint32_t code9Value;
};

// Everything known about one container: #1 the main document, #2 the
// embedded sub-document being read.
struct DocState {
    FileHeader header;
    Directory dir;
    FontTables fonts;
    AttributeLists lists;
    SettingsValues settings;
};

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

// The block levels of the text, innermost at BlockTop: a block record opens
// one, and the text inside it counts down its bytes. Part of SaveData, so
// its layout is part of the image's.
struct BlockLevels {
    int32_t BlockPad[4];        // spaces the level owes when its bytes are used up
    int32_t BlockRemaining[4];  // bytes of the level not yet read
    uint8_t BlockAlign;         // 0 none, 1 or 2: how a content record aligns
    uint8_t reserved1;
    uint16_t BlockTop;  // 0xFFFF when no level is open
};

// The bytes of the last window the interpreter had not taken when the next
// window was read: they are put in front of it again.
struct TextCarry {
    uint16_t length;  // may exceed the bytes kept: a unit longer than they
    uint8_t bytes[200];
};

// The skip-listed blocks the last SkipAdjust counted in its span, numbered
// from the data offset; the text window steps over them.
struct HoleRecord {
    uint16_t first;
    uint16_t count;
};

// How far the header and footer blocks have been reported: the positions
// already given a block for the current kind and page selector, and the
// number of the next block.
struct HeaderFooterPosition {
    uint16_t positionFlags[3];  // 1: a block at this position was reported
    uint16_t reserved2;
    uint32_t blockCounter;
};

// The reading position. Exactly 460 bytes; its order is the filter's own,
// and a host may keep an image and put it back, so no byte moves. Runs of
// fields whose alignment allows it are parts (BlockLevels,
// HeaderFooterPosition, TextCarry, HoleRecord); the text window and the attribute list positions are split
// by alignment and by other fields, so they stay single fields, marked by
// subsystem below.
struct SaveData {
    // stages and the read call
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
    // the index record in hand
    uint32_t indexPairs[4][2];  // (first, last) per pair
    uint16_t indexPairCursor;
    // text window (and windowBlocks)
    uint16_t windowPos;
    uint32_t windowFilePos;
    uint16_t windowFill;
    // attribute list positions (through chainTablePos)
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
    WindowBlock windowBlocks[4];  // text window: what each block of it was
    BlockLevels levels;
    // the run in hand and character formatting
    uint32_t RunOffset;
    uint32_t styleFontCount;
    uint32_t ParagraphStyle;
    uint32_t CharacterStyle;
    uint32_t FontOverride;
    // secondary text (and secondaryOffset)
    uint32_t secondaryFilePos;
    uint32_t secondaryLeft;
    HeaderFooterPosition headerFooter;
    // the document being read and its objects
    uint32_t docOrigin;
    uint16_t objectIndex;
    uint16_t reserved3;
    uint32_t objectBase;
    // character formatting
    uint32_t AttrFlags;
    int32_t FontClass;
    uint32_t CurrentFont;
    uint32_t secondaryOffset;  // secondary text
    TextCarry carry;
    HoleRecord hole;
    uint8_t reserved4[460 - 442];  // spare, keeps the size fixed
};
static_assert(sizeof(SaveData) == ICH6_SAVE_DATA_SIZE, "SaveData must stay 460 bytes");
// A host may keep an image from an earlier read (or an earlier build) and
// put it back: every field keeps its byte offset.
static_assert(offsetof(SaveData, layoutDone) == 0);
static_assert(offsetof(SaveData, secondaryDone) == 2);
static_assert(offsetof(SaveData, objectsDone) == 4);
static_assert(offsetof(SaveData, objectsBegun) == 6);
static_assert(offsetof(SaveData, settingsPassDone) == 8);
static_assert(offsetof(SaveData, suspended) == 10);
static_assert(offsetof(SaveData, AttributeApplied) == 12);
static_assert(offsetof(SaveData, secondaryRunsLoaded) == 14);
static_assert(offsetof(SaveData, TextConsumed) == 16);
static_assert(offsetof(SaveData, StreamFlags) == 20);
static_assert(offsetof(SaveData, FrameObject) == 22);
static_assert(offsetof(SaveData, indexPairs) == 24);
static_assert(offsetof(SaveData, indexPairCursor) == 56);
static_assert(offsetof(SaveData, windowPos) == 58);
static_assert(offsetof(SaveData, windowFilePos) == 60);
static_assert(offsetof(SaveData, windowFill) == 64);
static_assert(offsetof(SaveData, AttrValueIndex) == 66);
static_assert(offsetof(SaveData, AttrValueFill) == 68);
static_assert(offsetof(SaveData, RunLengthIndex) == 70);
static_assert(offsetof(SaveData, RunLengthFill) == 72);
static_assert(offsetof(SaveData, RunLengthResume) == 74);
static_assert(offsetof(SaveData, attrNextBlock) == 76);
static_assert(offsetof(SaveData, AttrValueResume) == 80);
static_assert(offsetof(SaveData, reserved0) == 82);
static_assert(offsetof(SaveData, runNextBlock) == 84);
static_assert(offsetof(SaveData, attrBlock) == 88);
static_assert(offsetof(SaveData, runBlock) == 92);
static_assert(offsetof(SaveData, chainTablePos) == 96);
static_assert(offsetof(SaveData, windowBlocks) == 100);
static_assert(offsetof(SaveData, levels) == 132 && sizeof(BlockLevels) == 36);
static_assert(offsetof(SaveData, levels.BlockPad) == 132);
static_assert(offsetof(SaveData, levels.BlockRemaining) == 148);
static_assert(offsetof(SaveData, levels.BlockAlign) == 164);
static_assert(offsetof(SaveData, levels.reserved1) == 165);
static_assert(offsetof(SaveData, levels.BlockTop) == 166);
static_assert(offsetof(SaveData, RunOffset) == 168);
static_assert(offsetof(SaveData, styleFontCount) == 172);
static_assert(offsetof(SaveData, ParagraphStyle) == 176);
static_assert(offsetof(SaveData, CharacterStyle) == 180);
static_assert(offsetof(SaveData, FontOverride) == 184);
static_assert(offsetof(SaveData, secondaryFilePos) == 188);
static_assert(offsetof(SaveData, secondaryLeft) == 192);
static_assert(offsetof(SaveData, headerFooter) == 196 && sizeof(HeaderFooterPosition) == 12);
static_assert(offsetof(SaveData, headerFooter.positionFlags) == 196);
static_assert(offsetof(SaveData, headerFooter.reserved2) == 202);
static_assert(offsetof(SaveData, headerFooter.blockCounter) == 204);
static_assert(offsetof(SaveData, docOrigin) == 208);
static_assert(offsetof(SaveData, objectIndex) == 212);
static_assert(offsetof(SaveData, reserved3) == 214);
static_assert(offsetof(SaveData, objectBase) == 216);
static_assert(offsetof(SaveData, AttrFlags) == 220);
static_assert(offsetof(SaveData, FontClass) == 224);
static_assert(offsetof(SaveData, CurrentFont) == 228);
static_assert(offsetof(SaveData, secondaryOffset) == 232);
static_assert(offsetof(SaveData, carry) == 236 && sizeof(TextCarry) == 202);
static_assert(offsetof(SaveData, carry.length) == 236);
static_assert(offsetof(SaveData, carry.bytes) == 238);
static_assert(offsetof(SaveData, hole) == 438 && sizeof(HoleRecord) == 4);
static_assert(offsetof(SaveData, hole.first) == 438);
static_assert(offsetof(SaveData, hole.count) == 440);
static_assert(offsetof(SaveData, reserved4) == 442);

constexpr uint16_t kNoBlockLevel = 0xFFFF;
constexpr uint32_t kWindowSize = 2048;
constexpr uint32_t kCarrySize = sizeof(TextCarry::bytes);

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
