// Places a record stream in the file as the reader's block-aware reads will
// find it: record after record, each header clear of skip-listed blocks
// (padding the previous record's body when one would fall there), and the
// last record spanning none (the reader's text window takes the last
// measured hole for blocks to skip).
#ifndef ICH6_WRITER_RECORD_LAYOUT_H
#define ICH6_WRITER_RECORD_LAYOUT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "writer/le_bytes.h"
#include "writer/reading_rules.h"
#include "writer/record_stream.h"

namespace ich6::writer {

struct PlacedStream {
    Bytes bytes{};                      // the stream as read: header, records (padded), trailer
    std::vector<Chunk> chunks{};        // where its bytes lie in the file, in order
    uint32_t end = 0;                   // file position after its last byte
    std::vector<uint32_t> record_at{};  // file position of each record header
    std::vector<uint32_t> body_at{};    // file position of each record body
    uint32_t padded = 0;                // records whose body was padded
    bool filler_added = false;
};

// A body that depends on where it lands (the object list): given the
// record's index and the file position of its body, returns the body, an
// empty optional when the record cannot start there (the previous record is
// then padded), or an empty body for records it does not make.
using DynamicBody = std::function<std::optional<Bytes>(size_t index, uint32_t body_at)>;

// Lays the stream out from file offset `abs`. `guard`: keep headers clear
// and end with a record spanning no hole (adding a record with `filler_tag`
// when needed). Throws WriterError when no padding helps.
PlacedStream PlaceRecordStream(const RecordStream& stream, uint32_t abs, const SkipModel& model, bool guard,
                               uint16_t filler_tag, const DynamicBody& dynamic = nullptr);

// Writes data into file along chunks (grows the file).
void WriteChunks(Bytes& file, const std::vector<Chunk>& chunks, const Bytes& data);

}  // namespace ich6::writer

#endif  // ICH6_WRITER_RECORD_LAYOUT_H
