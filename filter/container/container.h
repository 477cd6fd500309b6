// The document container: growable host buffers and lists, the file header
// and stream directory, block-aware reading with the skip list, the text
// stream with its two attribute lists, and the text window.
#ifndef ICH6_FILTER_CONTAINER_H
#define ICH6_FILTER_CONTAINER_H

#include "../ich6.h"

namespace ich6 {

// ---- growable buffers and lists ----------------------------------------
// Grows the buffer to at least n bytes (new bytes zeroed). Returns true when
// the buffer now really holds n bytes; false when the host refused, in which
// case the old block (or none) stays and callers must not use more than
// buffer.size bytes.
bool GrowHostBuffer(HostBuffer& buffer, uint32_t n);
void ReleaseHostBuffer(HostBuffer& buffer);
void AddBlockOnce(uint32_t value, BlockList& list);
// Position of value in the list, or kKeyAbsent.
uint32_t BlockListFind(BlockList& list, uint32_t value);
bool BlockListContains(BlockList& list, uint32_t value);
void BlockListClear(BlockList& list);
void AppendStyleFontRow(FontTables& fonts, uint32_t f1, uint32_t f2, uint32_t f3, uint32_t f4, uint32_t key,
                        StreamData& sd);

// ---- indexes beside ordered lists -----------------------------------------
constexpr uint32_t kKeyAbsent = 0xFFFFFFFFu;
// Lists shorter than this are scanned; no index is made for them.
constexpr uint32_t kKeyIndexFrom = 48;
// The first of the first `count` entries (each `stride` words apart) that
// equals value, or kKeyAbsent; without an index, a scan. Entries below
// index.indexed must not have changed since they were indexed
// (ResetKeyIndex when they do).
uint32_t FindKey(KeyIndex* indexOrNull, const uint32_t* values, uint32_t stride, uint32_t count, uint32_t value);
void ResetKeyIndex(KeyIndex& index);
void ReleaseKeyIndex(KeyIndex& index);
// The first row of the style font table (of `rows` usable rows) whose style
// key is key, or kKeyAbsent; whether the FontKeyTable's first `count` keys
// hold key.
uint32_t FindStyleRow(FontTables& fonts, uint32_t rows, uint32_t key);
bool HoldsFontKey(FontTables& fonts, uint32_t count, uint32_t key);
// Rows from `row` on, or the whole FontKeyTable, are being written anew.
void StyleRowsRewritten(FontTables& fonts, uint32_t row);
void FontKeysRewritten(FontTables& fonts);
void ReleaseDocIndexes(FontTables& fonts);

// ---- header and directory -----------------------------------------------
void ReadFileHeader(FileHeader& header, const HostBuffer& work);
// From the work buffer; the entries beyond it from the continuation block.
void ReadDirectory(const FileHeader& header, Directory& dir, StreamData& sd);
int FindEntry(const Directory& dir, uint16_t type);  // index, or -1 when absent

// ---- block-aware reading -------------------------------------------------
// Reads n bytes from the current stream position into buffer, stepping over
// skip-listed blocks. Returns the number of bytes delivered.
uint32_t ReadBlocks(void* buffer, uint32_t n, StreamData& sd);
// Grows the work buffer to n and reads n bytes into its start with
// ReadBlocks. Returns the number of valid bytes (never more than the buffer
// holds).
uint32_t ReadIntoWork(StreamData& sd, uint32_t n);
// A read that starts exactly at a skip-listed block reads that block (index
// records are read so). Data that runs on sequentially, such as the next
// record of a record stream, continues after it: step over such blocks at
// the current position first.
void StepPastSkippedBlocks(const FileHeader& header, StreamData& sd);
// True when the whole record was read; missing bytes read as 0xFF.
bool ReadIndexRecord(const FileHeader& header, StreamData& sd);
// The bytes of skip-listed blocks inside the span [start, start + length)
// (start: the stream position unless startGiven), each counted block
// pushing the span's end out by one block; records their number in the
// hole record. Kept in 32 bits: a span over more than 64 KiB of such
// blocks is stepped over as far as it really reaches.
uint32_t SkipAdjust(const FileHeader& header, uint32_t start, uint32_t length, bool startGiven, StreamData& sd);
// The same count without touching the hole record, for checks that must
// not change what the readers after them see.
struct SkippedBlocks {
    uint32_t bytes;
    uint16_t holes;
};
SkippedBlocks CountSkippedBlocks(const FileHeader& header, uint32_t start, uint32_t length, const SkipList& list);

// ---- text stream and attribute lists -----------------------------------
// The block sizes whose blocks tile a text window exactly (512, 1024, 2048).
bool SupportedBlockSize(uint32_t blockSize);
int LocateText(DocState& doc, StreamData& sd);  // 1 text readable, 0 no text stream
void ChainLookup(uint32_t key, StreamData& sd, uint32_t* attrBlock, uint32_t* runBlock);
int IsChainBlock(DocState& doc, uint32_t block, StreamData& sd);
void AdvanceChains(DocState& doc, StreamData& sd);
// One block of a list into its buffer: from blockBase, block-aware (the
// text setup), or from the data offset with one plain read (moving on).
// Returns the bytes now valid in the buffer.
uint16_t LoadListBlockFromBase(const FileHeader& header, HostBuffer& buffer, uint32_t block, StreamData& sd);
uint16_t LoadListBlockFromDataOffset(const FileHeader& header, HostBuffer& buffer, uint32_t block, StreamData& sd);
void ResetReadState(AttributeLists& lists, StreamData& sd);

// ---- text window ---------------------------------------------------------
// What one window got from the file.
struct WindowRead {
    uint32_t delivered;  // text bytes the file delivered into the window
    bool fileEnded;      // a text block came short: the file holds nothing after it
};
// dest must have room for kWindowSize bytes. With `suspended` set the
// window is read again with the decisions recorded in windowBlocks.
WindowRead ReadTextWindow(DocState& doc, uint8_t* dest, StreamData& sd);

// ---- lifetime -------------------------------------------------------------
void ReleaseDocState(DocState& doc);

}  // namespace ich6

#endif  // ICH6_FILTER_CONTAINER_H
