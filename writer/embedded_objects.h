// The body of the object list record (0x4102): the list, then each embedded
// sub-document as a 4-byte prefix and a complete container. The reader finds
// object i at the end of the list plus its offset plus one block for every
// index block inside the objects before it; it reads an object's header,
// directory and streams with the block-aware read (stepping over the main
// document's index blocks) but its text block by block. So each object is
// built for the place it takes (on the file's block grid, its own runs
// ending before the main index blocks in its text area when some fall
// there). An object that cannot start where the previous one ends makes that
// one longer, so that the index blocks in between lie inside its data and
// the reader's correction counts them; or, with gaps, the padding stays
// between the two and the later offsets count the index blocks in it.
#ifndef ICH6_WRITER_EMBEDDED_OBJECTS_H
#define ICH6_WRITER_EMBEDDED_OBJECTS_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "writer/le_bytes.h"
#include "writer/reading_rules.h"
#include "writer/style_records.h"

namespace ich6::writer {

class EmbeddedObjects {
public:
    // Builds container i for a block 0 at file offset block_base, read with
    // the main document's skip list `model` (null: not placed, for sizing).
    using Builder = std::function<Bytes(size_t i, const SkipModel* model, uint32_t block_base)>;

    // chain_tables[i]: container i looks list blocks up in its chain tables
    // (interleaved lists).
    EmbeddedObjects(std::vector<uint16_t> kinds, std::vector<bool> chain_tables, std::vector<ObjectListEntry> extra,
                    Builder build, bool gaps = false);

    uint64_t TotalBytes() const;
    // The body as if nothing had to move (for sizing).
    Bytes Estimate() const;
    // The body for a record whose body starts at file offset body_at, or
    // nothing when object 0 cannot start right after the list there.
    // object_at receives the file offset of each object's prefix.
    std::optional<Bytes> Place(uint32_t body_at, const SkipModel& model, std::vector<uint32_t>& object_at) const;

private:
    const Bytes& Sized(size_t i) const;
    const Bytes& Placed(size_t i, const SkipModel& model, uint32_t block_base) const;
    std::optional<Bytes> Miss() const;

    std::vector<uint16_t> kinds_{};
    std::vector<bool> chain_tables_{};
    bool gaps_ = false;
    mutable uint32_t misses_ = 0;
    std::vector<ObjectListEntry> extra_{};
    Builder build_{};
    mutable std::map<std::pair<size_t, uint32_t>, Bytes> cache_{};
};

}  // namespace ich6::writer

#endif  // ICH6_WRITER_EMBEDDED_OBJECTS_H
