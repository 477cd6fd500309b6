// How a document is laid out in its container: format version, block size,
// where index blocks fall, where the attribute lists go, the directory, and
// the hostile knobs that make deliberately broken files.
//
// Block b lies at file offset 1536 + b * block_size (1536 is where the
// reader's block area starts). Block 0 holds the directory. By default the
// text stream starts at block 1, the attribute value list and the run-length
// list follow the text, then the settings stream and the style stream: for a
// short text exactly the layout of documents saved by the word processor
// (text in block 1, lists in blocks 2 and 3, settings from block 4).
#ifndef ICH6_WRITER_LAYOUT_H
#define ICH6_WRITER_LAYOUT_H

#include <cstdint>
#include <optional>
#include <vector>

#include "writer/le_bytes.h"

namespace ich6::writer {

// Index blocks split the block area into runs; each lies at the start of a
// block that the reader steps over, followed by `gap` more blocks between
// the runs (also stepped over). Block numbers are counted from block 0.
struct IndexPlacement {
    uint32_t every = 0;          // an index block at every multiple of `every` (>= 2)
    std::vector<uint32_t> at{};  // and at these blocks (>= 1)
    uint16_t gap = 0;            // blocks between runs after each index block
};

enum class ListPlacement : uint8_t {
    // After the last text block: the attribute value list's blocks, then the
    // run-length list's, each contiguous (as the reader derives them).
    kAfterText,
    // Spread among the text blocks, each pair (value block, run block) found
    // by the reader through the chain table of the index record in hand.
    // Streams go before the text so that the first pair may lie at the text's
    // start.
    kInterleaved,
};

// Header fields written instead of the computed ones (hostile tests).
struct HeaderOverrides {
    std::optional<uint16_t> version{};      // word at 0x12
    std::optional<uint8_t> type_byte{};     // byte at 0x2B
    std::optional<uint16_t> data_offset{};  // 0xE2
    std::optional<uint16_t> dir_count{};    // 0xE4
    std::optional<uint16_t> block_size{};   // 0xE8 (0, odd, ...)
    std::optional<uint16_t> cont_block{};   // 0xEA
};

struct Patch {
    uint32_t offset = 0;
    Bytes bytes{};
};

// An additional directory entry (written after the generated ones).
struct ExtraEntry {
    uint16_t id = 1, type = 0, attribute = 0;
    uint32_t start_block = 0;
    uint32_t length = 0;
    bool in_continuation = false;
};

struct Hostile {
    std::optional<uint32_t> truncate_to{};        // cut the finished file to this many bytes
    bool loop_index_chain = false;                // the last index record points back at the first index block
    bool unterminated_chain_tables = false;       // chain tables filled to the end of their block without terminator
    std::optional<uint32_t> text_header{};        // the text stream's 4-byte header (default: its length)
    std::optional<uint32_t> text_length_field{};  // directory length of the text stream
    std::vector<ExtraEntry> extra_entries{};
    std::vector<Patch> patches{};  // written over the finished file, in order
};

struct Layout {
    uint16_t version = 3;       // 2: 16-bit layout, 3: 32-bit layout
    uint16_t block_size = 512;  // 512, 1024 or 2048
    bool is_template = false;   // byte 0x2B: 0 for templates, 0x15 / 0x16 for documents
    IndexPlacement index{};
    ListPlacement lists = ListPlacement::kAfterText;
    uint16_t dir_count = 8;  // directory entries per directory block (header 0xE4)
    // Put the directory's last entries in a continuation block; the first
    // part then holds `first_part_entries` entries (default: half).
    bool continued_directory = false;
    uint16_t first_part_entries = 0;
    std::optional<uint32_t> text_start_block{};  // the text starts at the first free block from here (default 1)
    // Keep every record header of the record streams clear of index blocks
    // (padding the previous record's body) and end each record stream with a
    // record that spans no index block (the reader's text window would
    // otherwise treat early blocks as a hole). Off only for hostile tests.
    bool guard_records = true;
    // Padding that moves an embedded object past a main index block stays
    // between the objects instead of lengthening the object before it: the
    // index block then lies in no object's data, and the list offsets of
    // the objects after it count it.
    bool object_gaps = false;
    // The object list and the secondary text come first in the style
    // stream, before the style list and the other style records.
    bool objects_first = false;
    HeaderOverrides header{};
    Hostile hostile{};
};

}  // namespace ich6::writer

#endif  // ICH6_WRITER_LAYOUT_H
