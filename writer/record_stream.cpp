/*
 * Keeps records in insertion order and turns them into bytes, with tags looked up by linear
 * search. Duplicate tags are allowed: Set and Find act on the first match, Remove on all.
 */
#include "writer/record_stream.h"

#include <algorithm>

namespace ich6::writer {

RecordStream& RecordStream::Add(Record record) {
    records_.push_back(std::move(record));
    return *this;
}

RecordStream& RecordStream::Add(uint16_t tag, Bytes body) {
    Record r;
    r.tag = tag;
    r.body = std::move(body);
    return Add(std::move(r));
}

// A replaced record keeps its place, length override and padding settings; only the body changes.
RecordStream& RecordStream::Set(uint16_t tag, Bytes body) {
    for (Record& r : records_) {
        if (r.tag == tag) {
            r.body = std::move(body);
            return *this;
        }
    }
    return Add(tag, std::move(body));
}

RecordStream& RecordStream::Remove(uint16_t tag) {
    records_.erase(std::remove_if(records_.begin(), records_.end(), [&](const Record& r) { return r.tag == tag; }),
                   records_.end());
    return *this;
}

RecordStream& RecordStream::Clear() {
    records_.clear();
    return *this;
}

// Null when no record matches. Adding or removing records can invalidate the pointer.
const Record* RecordStream::Find(uint16_t tag) const {
    for (const Record& r : records_)
        if (r.tag == tag) return &r;
    return nullptr;
}

Bytes RecordStream::EncodeRecord(const Record& record) {
    Bytes out;
    PutU16(out, record.tag);
    PutU32(out, record.length ? *record.length : static_cast<uint32_t>(6 + record.body.size()));
    PutBytes(out, record.body);
    return out;
}

Bytes RecordStream::Encode() const {
    Bytes out(4, 0);
    for (const Record& r : records_) PutBytes(out, EncodeRecord(r));
    PutBytes(out, trailer_);
    // Filled in last, because the default counts everything, these 4 bytes and the trailer
    // included.
    SetU32(out, 0, header_ ? *header_ : static_cast<uint32_t>(out.size()));
    return out;
}

}  // namespace ich6::writer
