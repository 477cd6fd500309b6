#include "writer/embedded_objects.h"

#include <algorithm>

#include "writer/writer_error.h"

namespace ich6::writer {

namespace {

constexpr uint32_t kHeaderBytes = 256;
constexpr uint32_t kBlockAreaStart = 1536;

// File offset of body byte x when the body is read in one block-aware read
// from body_at.
uint32_t PhysicalByte(const SkipModel& model, uint32_t body_at, uint32_t x) {
    std::vector<Chunk> chunks;
    uint32_t end = 0;
    if (!model.Read(body_at, x + 1, &chunks, &end)) throw WriterError("object list body cannot be read");
    return end - 1;
}

// The object's 4-byte prefix (not interpreted by the reader: the
// container's length) and the container.
Bytes Prefixed(const Bytes& container) {
    Bytes obj(4 + container.size(), 0);
    SetU32(obj, 0, static_cast<uint32_t>(container.size()));
    std::copy(container.begin(), container.end(), obj.begin() + 4);
    return obj;
}

}  // namespace

EmbeddedObjects::EmbeddedObjects(std::vector<Bytes> containers, std::vector<uint16_t> kinds,
                                 std::vector<ObjectListEntry> extra)
    : containers_(std::move(containers)), kinds_(std::move(kinds)), extra_(std::move(extra)) {}

uint64_t EmbeddedObjects::TotalBytes() const {
    uint64_t n = 2 + 10 * (containers_.size() + extra_.size());
    for (const Bytes& c : containers_) n += 4 + c.size();
    return n;
}

Bytes EmbeddedObjects::Estimate() const {
    std::vector<ObjectListEntry> entries;
    Bytes data;
    for (size_t i = 0; i < containers_.size(); ++i) {
        entries.push_back({kinds_[i], static_cast<uint32_t>(data.size()), static_cast<uint32_t>(4 + containers_[i].size())});
        PutBytes(data, Prefixed(containers_[i]));
    }
    for (const ObjectListEntry& e : extra_) entries.push_back(e);
    return EncodeObjectList(entries, data);
}

Bytes EmbeddedObjects::Place(uint32_t body_at, const SkipModel& model, std::vector<uint32_t>& object_at) const {
    const uint32_t bs = model.block_size();
    const size_t n = containers_.size() + extra_.size();
    std::vector<Chunk> chunks;
    uint32_t e1 = 0, object_base = 0;
    if (!model.Read(body_at, 2, &chunks, &e1) || model.SkipStartIn(e1, e1) ||
        !model.Read(e1, static_cast<uint32_t>(10 * n), &chunks, &object_base))
        throw WriterError("an index block splits the object list's entry count from its entries");

    object_at.clear();
    Bytes data;
    std::vector<ObjectListEntry> entries;
    std::vector<uint32_t> holes;
    const uint32_t list_bytes = static_cast<uint32_t>(2 + 10 * n);
    for (size_t i = 0; i < containers_.size(); ++i) {
        Bytes obj = Prefixed(containers_[i]);
        const uint32_t z = static_cast<uint32_t>(obj.size());
        uint32_t gap = 0, p = 0, header_holes = 0;
        for (;; gap += 16) {
            if (gap > 64 * bs) throw WriterError("the main document's index blocks leave no room for embedded object " + std::to_string(i));
            uint32_t x0 = list_bytes + static_cast<uint32_t>(data.size()) + gap;
            p = PhysicalByte(model, body_at, x0);
            uint32_t p_end = PhysicalByte(model, body_at, x0 + z - 1) + 1;
            if (model.SkipStartIn(p, p + 4)) continue;  // the prefix in one piece; the header starts at p + 4
            uint32_t header_end = 0, block_base = 0;
            if (!model.Read(p + 4, kHeaderBytes, nullptr, &header_end)) continue;
            // The root index record and its chain table follow the header.
            if (model.SkipStartIn(header_end, header_end + 512 + 32)) continue;
            if (!model.Read(p + 4, kBlockAreaStart, nullptr, &block_base)) continue;
            if (model.SkipStartIn(block_base, p_end)) continue;  // its block area stays whole
            header_holes = (block_base - (p + 4) - kBlockAreaStart) / bs;
            break;
        }
        // The sub-document's own block positions (index records, continued
        // directory) are counted from its data offset: let it include the
        // index blocks inside its header.
        if (header_holes) SetU16(obj, 4 + 0xE2, static_cast<uint16_t>(kBlockAreaStart + header_holes * bs));
        uint32_t h = 0;
        model.SkipAdjust(p, z, &h);
        holes.push_back(h);
        object_at.push_back(p);
        data.resize(data.size() + gap, 0);
        PutBytes(data, obj);
        entries.push_back({kinds_[i], 0, z});
    }
    // Offsets as the reader corrects them: it adds one block per index block
    // inside each earlier object.
    uint32_t correction = 0;
    for (size_t i = 0; i < containers_.size(); ++i) {
        entries[i].offset = object_at[i] - object_base - correction;
        correction += holes[i] * bs;
    }
    for (const ObjectListEntry& e : extra_) entries.push_back(e);
    return EncodeObjectList(entries, data);
}

}  // namespace ich6::writer
