// The body of the object list record (0x4102): the list, then each embedded
// sub-document as a 4-byte prefix and a complete container. Objects are
// placed where the reader will look for them: the reader finds object i at
// the end of the list plus its offset plus one block for every index block
// inside the objects before it, and reads its header and directory with the
// block-aware read but its text block by block without stepping over
// anything. So the main document's index blocks may fall into an object's
// header only, never into its block area; objects move forward until that
// holds.
#ifndef ICH6_WRITER_EMBEDDED_OBJECTS_H
#define ICH6_WRITER_EMBEDDED_OBJECTS_H

#include <cstdint>
#include <vector>

#include "writer/le_bytes.h"
#include "writer/reading_rules.h"
#include "writer/style_records.h"

namespace ich6::writer {

class EmbeddedObjects {
public:
    EmbeddedObjects(std::vector<Bytes> containers, std::vector<uint16_t> kinds, std::vector<ObjectListEntry> extra);

    uint64_t TotalBytes() const;
    // The body as if nothing had to move (for sizing).
    Bytes Estimate() const;
    // The body for a record whose body starts at file offset body_at.
    // object_at receives the file offset of each object's prefix.
    Bytes Place(uint32_t body_at, const SkipModel& model, std::vector<uint32_t>& object_at) const;

private:
    std::vector<Bytes> containers_{};
    std::vector<uint16_t> kinds_{};
    std::vector<ObjectListEntry> extra_{};
};

}  // namespace ich6::writer

#endif  // ICH6_WRITER_EMBEDDED_OBJECTS_H
