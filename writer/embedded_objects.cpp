#include "writer/embedded_objects.h"

#include <algorithm>

#include "writer/writer_error.h"

namespace ich6::writer {

namespace {

constexpr uint32_t kSized = 0xFFFFFFFF;

// File offset of body byte x when the body is read in one block-aware read
// from body_at.
uint32_t PhysicalByte(const SkipModel& model, uint32_t body_at, uint32_t x) {
    uint32_t end = 0;
    if (!model.Read(body_at, x + 1, nullptr, &end)) throw WriterError("object list body cannot be read");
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

EmbeddedObjects::EmbeddedObjects(std::vector<uint16_t> kinds, std::vector<bool> chain_tables,
                                 std::vector<ObjectListEntry> extra, Builder build, bool gaps)
    : kinds_(std::move(kinds)),
      chain_tables_(std::move(chain_tables)),
      gaps_(gaps),
      extra_(std::move(extra)),
      build_(std::move(build)) {}

// The record is moved on byte by byte while object 0 finds no place; a
// block pattern that leaves none anywhere ends the search.
std::optional<Bytes> EmbeddedObjects::Miss() const {
    if (++misses_ > 3 * 2048 + 64)
        throw WriterError(
            "embedded object 0 finds no place among the main document's index blocks (it needs "
            "three blocks in a row free of them)");
    return std::nullopt;
}

const Bytes& EmbeddedObjects::Sized(size_t i) const {
    auto key = std::make_pair(i, kSized);
    auto it = cache_.find(key);
    if (it == cache_.end()) it = cache_.emplace(key, build_(i, nullptr, 0)).first;
    return it->second;
}

const Bytes& EmbeddedObjects::Placed(size_t i, const SkipModel& model, uint32_t block_base) const {
    auto key = std::make_pair(i, block_base);
    auto it = cache_.find(key);
    if (it == cache_.end()) it = cache_.emplace(key, build_(i, &model, block_base)).first;
    return it->second;
}

uint64_t EmbeddedObjects::TotalBytes() const {
    uint64_t n = 2 + 10 * (kinds_.size() + extra_.size());
    for (size_t i = 0; i < kinds_.size(); ++i) n += 4 + Sized(i).size();
    return n;
}

Bytes EmbeddedObjects::Estimate() const {
    std::vector<ObjectListEntry> entries;
    Bytes data;
    for (size_t i = 0; i < kinds_.size(); ++i) {
        Bytes obj = Prefixed(Sized(i));
        entries.push_back({kinds_[i], static_cast<uint32_t>(data.size()), static_cast<uint32_t>(obj.size())});
        PutBytes(data, obj);
    }
    for (const ObjectListEntry& e : extra_) entries.push_back(e);
    return EncodeObjectList(entries, data);
}

// Where object bytes can start at file offset p: the prefix in one piece;
// the header, the root index record with its chain table, and block 0 start
// where a read left off, so no skipped block may begin there. Returns the
// file offset of its block 0, or 0 when p does not do.
// The chain table after the root record matters only to a container whose
// text window looks up list blocks in it (interleaved lists).
static uint32_t BlockBaseAt(const SkipModel& model, uint32_t p, bool chain_table) {
    uint32_t header_end = 0, block_base = 0;
    if (model.SkipStartIn(p, p + 4) || !model.Read(p + 4, 256, nullptr, &header_end) ||
        model.SkipStartIn(header_end, header_end + (chain_table ? 512 : 0) + 32) ||
        !model.Read(p + 4, 1536, nullptr, &block_base) || model.SkipStartIn(block_base, block_base))
        return 0;
    return block_base;
}

std::optional<Bytes> EmbeddedObjects::Place(uint32_t body_at, const SkipModel& model,
                                            std::vector<uint32_t>& object_at) const {
    const uint32_t bs = model.block_size();
    const size_t n = kinds_.size() + extra_.size();
    uint32_t e1 = 0, object_base = 0;
    if (!model.Read(body_at, 2, nullptr, &e1) || model.SkipStartIn(e1, e1) ||
        !model.Read(e1, static_cast<uint32_t>(10 * n), nullptr, &object_base))
        return Miss();
    const uint32_t list_bytes = static_cast<uint32_t>(2 + 10 * n);
    const bool holes = !model.skip().empty();

    object_at.clear();
    Bytes data;
    std::vector<ObjectListEntry> entries;
    std::vector<uint32_t> hole_counts;
    for (size_t i = 0; i < kinds_.size(); ++i) {
        Bytes obj;
        uint32_t p = 0;
        if (!holes) {
            obj = Prefixed(Sized(i));
            p = object_base + static_cast<uint32_t>(data.size());
        } else {
            const uint32_t size = 4 + static_cast<uint32_t>(Sized(i).size());
            for (uint32_t tail = 0;; ++tail) {
                // Object i - 1 grows by `tail` bytes (for object 0 the record
                // has to move instead); with gaps they lie between the two.
                if (tail > 0 && i == 0 && !gaps_) return Miss();
                if (tail > 64 * bs + (gaps_ ? size : 0))
                    throw WriterError("the main document's index blocks leave no room for embedded object " +
                                      std::to_string(i) +
                                      (gaps_ ? " (with gaps it must fit between two of them)" : ""));
                uint32_t x0 = list_bytes + static_cast<uint32_t>(data.size()) + tail;
                p = PhysicalByte(model, body_at, x0);
                if (gaps_) {
                    // The whole object between two index blocks: one inside
                    // it moves the object past it.
                    const uint64_t next = model.NextSkipStart(p);
                    if (next < uint64_t{p} + size) {
                        tail += next > p ? static_cast<uint32_t>(next - p) - 1 : 0;
                        continue;
                    }
                }
                uint32_t block_base = BlockBaseAt(model, p, chain_tables_[i]);
                if (block_base == 0) continue;
                // As it stands, when no main index block falls into its
                // block area; else built around them, on the block grid.
                Bytes sized = Prefixed(Sized(i));
                uint32_t p_end = PhysicalByte(model, body_at, x0 + static_cast<uint32_t>(sized.size()) - 1) + 1;
                if (!model.SkipStartIn(block_base, p_end)) {
                    obj = std::move(sized);
                } else {
                    if (block_base % bs) continue;
                    try {
                        obj = Prefixed(Placed(i, model, block_base));
                    } catch (const WriterError&) {
                        continue;
                    }
                }
                // Its own block positions are counted from its data offset.
                SetU16(obj, 4 + 0xE2, static_cast<uint16_t>(block_base - (p + 4)));
                if (tail > 0) data.resize(data.size() + tail, 0);
                if (tail > 0 && !gaps_) {
                    entries.back().length += tail;
                    model.SkipAdjust(object_at.back(), entries.back().length, &hole_counts.back());
                }
                break;
            }
        }
        uint32_t h = 0;
        model.SkipAdjust(p, static_cast<uint32_t>(obj.size()), &h);
        hole_counts.push_back(h);
        object_at.push_back(p);
        entries.push_back({kinds_[i], 0, static_cast<uint32_t>(obj.size())});
        PutBytes(data, obj);
    }
    // The text window of object 0 takes the hole measured for the last
    // object for blocks to skip, counted from object 0's own position.
    if (holes && !object_at.empty() && (object_at[0] + 4) / bs <= hole_counts.back() + 1) return Miss();
    misses_ = 0;
    // Offsets as the reader corrects them: it adds one block per index
    // block inside each earlier object.
    uint32_t correction = 0;
    for (size_t i = 0; i < kinds_.size(); ++i) {
        entries[i].offset = object_at[i] - object_base - correction;
        correction += hole_counts[i] * bs;
    }
    for (const ObjectListEntry& e : extra_) entries.push_back(e);
    return EncodeObjectList(entries, data);
}

}  // namespace ich6::writer
