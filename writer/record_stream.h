// A tagged record stream: the document settings stream (type 0) and the
// style stream (type 16). A 4-byte stream header, then records of a 16-bit
// tag, a 32-bit length counting the 6-byte record header, and the body.
#ifndef ICH6_WRITER_RECORD_STREAM_H
#define ICH6_WRITER_RECORD_STREAM_H

#include <cstdint>
#include <optional>
#include <vector>

#include "writer/le_bytes.h"

namespace ich6::writer {

struct Record {
    uint16_t tag = 0;
    Bytes body{};
    // Writes this value as the record length instead of 6 + body.size()
    // (hostile tests: lengths below 6, past the stream, huge).
    std::optional<uint32_t> length{};
    // The layout may append zero bytes to the body to keep the next record
    // header clear of an index block; false for bodies whose every byte is
    // read (the secondary text).
    bool paddable = true;
    // Bytes from the record's start that must not meet an index block: the
    // 6-byte header, or 8 for the object list, whose entry count is read
    // apart from the entries.
    uint32_t header_guard = 6;
};

class RecordStream {
public:
    RecordStream& Add(Record record);
    RecordStream& Add(uint16_t tag, Bytes body);
    // Replaces the body of the first record with `tag`, or adds one.
    RecordStream& Set(uint16_t tag, Bytes body);
    RecordStream& Remove(uint16_t tag);
    RecordStream& Clear();

    // Value of the 4-byte stream header; default: the stream's length, as in
    // documents saved by the word processor.
    RecordStream& Header(uint32_t value) {
        header_ = value;
        return *this;
    }
    // Directory length written for the stream instead of its real length.
    RecordStream& LengthField(uint32_t value) {
        length_field_ = value;
        return *this;
    }
    // Raw bytes appended after the records (not a record).
    RecordStream& Trailer(Bytes bytes) {
        trailer_ = std::move(bytes);
        return *this;
    }

    std::vector<Record>& records() { return records_; }
    const std::vector<Record>& records() const { return records_; }
    const Record* Find(uint16_t tag) const;
    std::optional<uint32_t> header() const { return header_; }
    std::optional<uint32_t> length_field() const { return length_field_; }
    const Bytes& trailer() const { return trailer_; }

    // The stream as one contiguous byte string (header + records + trailer).
    Bytes Encode() const;
    static Bytes EncodeRecord(const Record& record);

private:
    std::vector<Record> records_{};
    std::optional<uint32_t> header_{};
    std::optional<uint32_t> length_field_{};
    Bytes trailer_{};
};

}  // namespace ich6::writer

#endif  // ICH6_WRITER_RECORD_STREAM_H
