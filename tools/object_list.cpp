/*
 * Finds the object list record in a document's style stream and counts the embedded documents it
 * names. The index chain is followed first, to learn which file blocks interrupt the data; the
 * walk over the style stream's records then needs that list to turn stream lengths into file
 * positions. Two measures run side by side: a position in the file, which moves over skipped
 * blocks, and the remaining stream bytes, which do not count them. Whatever cannot be read or
 * makes no sense ends the walk instead of raising an error.
 */
#include "tools/object_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace ich6::tools {

namespace {

constexpr uint64_t kRootRecordAt = 256;
constexpr uint64_t kBlockBase = 1536;  // of the main document: nothing is skipped before it
constexpr uint16_t kStyleStream = 16;
constexpr uint16_t kObjectListTag = 0x4102;
constexpr uint16_t kEmbeddedDocumentKind = 1;
constexpr uint32_t kMaxChainRecords = 0x10000;
constexpr size_t kMaxSkipped = 0xFFFA;  // as many as the filter's 16-bit count keeps

// Reads a little-endian number: the bytes 02 41 give 0x4102. The width must not exceed 4, or the
// shift would pass the 32 bits of the result.
uint32_t Le(const uint8_t* p, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// The block size must not be zero, since nearly every method divides by it; CountListedDocuments
// checks that before it builds one.
class MainFile {
public:
    MainFile(const ByteSource& bytes, const ContainerSummary& s) : bytes_(bytes), size_(s.fileSize), bs_(s.blockSize) {}

    // The blocks between the runs of the index chain, in ascending file
    // block numbers, as the filter collects them before it reads anything.
    void CollectSkippedBlocks(uint16_t version) {
        const unsigned width = version == 3 ? 4 : 2;
        const uint32_t terminator = version == 3 ? 0xFFFFFFFFu : 0xFFFFu;
        // Turns chain block numbers into file block numbers by whole division: 3 for blocks of 512
        // bytes, 1 for 1024 and 0 for 2048.
        const uint32_t base = static_cast<uint16_t>(kBlockBase / bs_);
        uint8_t record[32];
        if (!Plain(kRootRecordAt, record, 8 * width)) return;
        uint32_t previous = 0;
        for (uint32_t n = 0; n < kMaxChainRecords; ++n) {
            const uint32_t next = Le(record + 2 * width, width);
            // Block numbers must rise from record to record, so a chain that loops back ends here.
            // The first link has no predecessor and is exempt.
            if (next == terminator || (n > 0 && next <= previous)) return;
            previous = next;
            const uint32_t last = Le(record + width, width);
            if (!Plain(uint64_t{next} * bs_ + kBlockBase, record, 8 * width)) return;
            const uint32_t first = Le(record, width);
            // The gap lies between the last block of one run and the first of the next: with last
            // 9 and first 12, blocks 10 and 11 are skipped. The 64-bit counter keeps last + 1 from
            // wrapping to 0 when last is 0xFFFFFFFF.
            for (uint64_t b = uint64_t{last} + 1; b < first; ++b) {
                const uint64_t block = b + base;
                // Keeps the list strictly ascending, which the binary searches in Skipped and
                // SkippedIn rely on.
                if (!skipped_.empty() && block <= skipped_.back()) continue;
                if (skipped_.size() >= kMaxSkipped || block > 0xFFFFFFFFu) return;
                skipped_.push_back(static_cast<uint32_t>(block));
            }
        }
    }

    // Reads n bytes from pos on: the block the read starts in as it
    // stands, later blocks of the skip list stepped over.
    bool Read(uint64_t& pos, uint8_t* out, uint64_t n) {
        // With 512-byte blocks, a read of 100 bytes at 1000 takes 24 bytes first and is then at
        // block 2. If that block is skipped, the other 76 bytes come from 1536.
        const uint64_t first = std::min<uint64_t>(n, bs_ - pos % bs_);
        if (!Plain(pos, out, first)) return false;
        pos += first;
        for (uint64_t done = first; done < n;) {
            if (Skipped(pos / bs_)) {
                pos += bs_;
                continue;
            }
            const uint64_t chunk = std::min<uint64_t>(bs_, n - done);
            if (!Plain(pos, out + done, chunk)) return false;
            pos += chunk;
            done += chunk;
        }
        return true;
    }

    // Data that runs on sequentially continues behind skipped blocks that
    // begin exactly where it would.
    void StepPastSkipped(uint64_t& pos) const {
        while (pos % bs_ == 0 && Skipped(pos / bs_)) pos += bs_;
    }

    // The bytes of skipped blocks inside [start, start + length), each one
    // pushing the end out by a block.
    uint64_t SkippedIn(uint64_t start, uint64_t length) const {
        // Rounds up to the first block that begins at or after start, since Read does not skip the
        // block it starts in.
        auto it = std::lower_bound(skipped_.begin(), skipped_.end(), (start + bs_ - 1) / bs_);
        uint64_t extra = 0;
        // The end moves with each block found: from 1000 over 600 bytes, block 2 at 1024 pushes
        // the end from 1600 to 2112, which brings in block 3 at 1536 if that is skipped too.
        for (; it != skipped_.end() && uint64_t{*it} * bs_ < start + length + extra; ++it) extra += bs_;
        return extra;
    }

    uint64_t size() const { return size_; }

private:
    bool Skipped(uint64_t block) const { return std::binary_search(skipped_.begin(), skipped_.end(), block); }

    bool Plain(uint64_t pos, uint8_t* out, uint64_t n) const {
        // Comparing n with what is left, rather than pos + n with the size, cannot overflow.
        if (pos > size_ || n > size_ - pos) return false;
        return n == 0 || bytes_(pos, out, static_cast<size_t>(n));
    }

    // Only a reference, so the caller's byte source must outlive this object.
    const ByteSource& bytes_;
    uint64_t size_;
    uint32_t bs_;
    std::vector<uint32_t> skipped_{};
};

// The list body at pos: a count, then entries of kind, offset and length.
ObjectListCount CountEntries(MainFile& file, uint64_t pos, uint32_t bodyLength) {
    ObjectListCount count;
    count.found = true;
    uint8_t head[2];
    if (bodyLength < 2 || !file.Read(pos, head, 2)) return count;
    // The stored count is cut to the whole 10-byte entries the body can hold: a body of 25 bytes
    // has room for 2.
    const uint32_t n = std::min<uint32_t>(Le(head, 2), (bodyLength - 2) / 10);
    std::vector<uint8_t> entries(size_t{n} * 10);
    if (!file.Read(pos, entries.data(), entries.size())) return count;
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = &entries[size_t{i} * 10];
        if (Le(e, 2) != kEmbeddedDocumentKind) continue;
        const uint32_t offset = Le(e + 2, 4);
        // Entries that share an offset name the same document and count once.
        if (std::find(offsets.begin(), offsets.end(), offset) == offsets.end()) offsets.push_back(offset);
    }
    count.documents = static_cast<uint32_t>(offsets.size());
    return count;
}

}  // namespace

ObjectListCount CountListedDocuments(const ByteSource& bytes, const ContainerSummary& summary) {
    if (summary.blockSize == 0 || (summary.version != 2 && summary.version != 3) || !summary.damage.empty()) return {};
    const auto style = std::find_if(summary.streams.begin(), summary.streams.end(),
                                    [](const StreamEntry& e) { return e.type == kStyleStream; });
    // The walk starts 4 bytes into the stream, so a shorter one holds no record, and the unsigned
    // subtraction below would wrap.
    if (style == summary.streams.end() || style->length <= 4) return {};
    MainFile file(bytes, summary);
    file.CollectSkippedBlocks(summary.version);

    ObjectListCount count;
    uint64_t pos = style->offset + 4;
    uint64_t remaining = style->length - 4;
    while (remaining > 0) {
        file.StepPastSkipped(pos);
        uint8_t header[6];
        if (!file.Read(pos, header, 6)) break;
        const uint16_t tag = static_cast<uint16_t>(Le(header, 2));
        const uint32_t length = Le(header + 2, 4);
        // The length includes the 6-byte header. Refusing less also guarantees that every pass
        // shortens what remains, so the loop ends.
        if (length < 6 || length > remaining) break;
        const uint32_t body = length - 6;
        if (body > 0) file.StepPastSkipped(pos);
        if (tag == kObjectListTag) {
            count = CountEntries(file, pos, body);
            break;
        }
        // The position moves by the body plus the skipped blocks inside it, while the remaining
        // count drops by the record's own length, header included.
        pos += body + file.SkippedIn(pos, body);
        remaining -= length;
    }
    return count;
}

ObjectListCount CountListedDocuments(const std::string& path, const ContainerSummary& summary) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ByteSource bytes = [fd](uint64_t offset, uint8_t* buf, size_t n) {
        for (size_t done = 0; done < n;) {
            // pread may return fewer bytes than asked, so the loop goes on until all n are there;
            // end of file or an error fails the whole read.
            const ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
        }
        return true;
    };
    const ObjectListCount count = CountListedDocuments(bytes, summary);
    ::close(fd);
    return count;
}

}  // namespace ich6::tools
