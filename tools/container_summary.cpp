#include "tools/container_summary.h"

#include <unistd.h>

#include <array>
#include <cstring>

namespace ich6::tools {

namespace {

constexpr uint64_t kHeaderSize = 256;
constexpr uint64_t kDirectoryStart = 1536;  // block 0 of the main container
constexpr uint64_t kEntrySize = 64;
// The reader keeps this many directory entries; so does the summary.
constexpr size_t kMaxEntries = 16;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

std::string EntryLabel(const StreamEntry& e, size_t index) {
    return "the " + StreamTypeName(e.type) + " stream (directory entry " + std::to_string(index + 1) + ")";
}

// Reads one part of the directory: up to `count` entries at `pos`, ending
// early at an id of 0xFFFF. Returns false (with damage set) when the file
// ends inside it.
bool ReadDirectoryPart(const ByteSource& source, ContainerSummary& s, uint64_t pos, uint32_t count, bool continuation) {
    for (uint32_t i = 0; i < count && s.streams.size() < kMaxEntries; ++i) {
        std::array<uint8_t, kEntrySize> e{};
        const uint64_t at = pos + i * kEntrySize;
        if (at + kEntrySize > s.fileSize || !source(at, e.data(), e.size())) {
            // The reader stops at the end mark, so only entries it would
            // read must be there.
            s.damage = "the file ends inside its stream directory (" + std::to_string(s.fileSize) +
                       " bytes, the directory needs " + std::to_string(at + kEntrySize) + ")";
            return false;
        }
        StreamEntry entry;
        entry.id = U16(&e[0]);
        if (entry.id == 0xFFFF) break;
        entry.type = U16(&e[2]);
        entry.attribute = U16(&e[4]);
        entry.startBlock = U32(&e[8]);
        entry.length = s.version == 3 ? U32(&e[16]) : U32(&e[12]);
        entry.continuation = continuation;
        // The reader's own arithmetic: unsigned 32-bit, wrapping. Index
        // blocks inside the block area only move streams further on, so
        // this is where a stream starts at the earliest.
        const uint32_t base = continuation ? s.dataOffset : static_cast<uint32_t>(kDirectoryStart);
        entry.offset = entry.startBlock * uint32_t{s.blockSize} + base;
        s.streams.push_back(entry);
    }
    return true;
}

}  // namespace

Signature ReadSignature(const uint8_t* bytes, size_t n) {
    if (n < 0x14 || std::memcmp(bytes, "DOC\0", 4) != 0) return Signature::NotDocument;
    const uint16_t version = U16(bytes + 0x12);
    if (version == 2 || version == 3) return Signature::Document;
    if (version == 1) return Signature::OldVersion;
    return Signature::NotDocument;
}

std::string StreamTypeName(uint16_t type) {
    switch (type) {
        case 0: return "document settings";
        case 2: return "text";
        case 3: return "attribute value list";
        case 15: return "run-length list";
        case 16: return "style";
        default: return "type " + std::to_string(type);
    }
}

ContainerSummary ReadContainerSummary(int fd, uint64_t fileSize) {
    // The header and the directory entries are a few bytes each, most of
    // them in one place: they are read a page at a time, not a system read
    // each.
    constexpr size_t kPage = 4096;
    std::array<uint8_t, kPage> page;
    uint64_t pageStart = 0;
    size_t pageLen = 0;
    auto direct = [fd](uint64_t off, uint8_t* buf, size_t n) {
        size_t done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(off + done));
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
        }
        return true;
    };
    return ReadContainerSummary(
        [&](uint64_t off, uint8_t* buf, size_t n) {
            auto inPage = [&] { return off >= pageStart && off + n <= pageStart + pageLen; };
            if (!inPage() && n <= kPage) {
                pageStart = off / kPage * kPage;
                const ssize_t r = ::pread(fd, page.data(), kPage, static_cast<off_t>(pageStart));
                pageLen = r > 0 ? static_cast<size_t>(r) : 0;
            }
            if (!inPage()) return direct(off, buf, n);
            std::memcpy(buf, page.data() + (off - pageStart), n);
            return true;
        },
        fileSize);
}

ContainerSummary ReadContainerSummary(const ByteSource& source, uint64_t fileSize) {
    ContainerSummary s;
    s.fileSize = fileSize;
    std::array<uint8_t, kHeaderSize> header{};
    const size_t headerBytes = static_cast<size_t>(fileSize < kHeaderSize ? fileSize : kHeaderSize);
    if (!source(0, header.data(), headerBytes)) {
        s.damage = "the file could not be read";
        return s;
    }
    s.signature = ReadSignature(header.data(), headerBytes);
    if (headerBytes >= 0x14) s.version = U16(&header[0x12]);
    if (headerBytes > 0x2B) s.isTemplate = header[0x2B] == 0;
    if (fileSize < kHeaderSize) {
        s.damage = "the file ends inside its 256-byte header (" + std::to_string(fileSize) + " bytes)";
        return s;
    }
    s.dataOffset = U16(&header[0xE2]);
    s.dirCount = U16(&header[0xE4]);
    s.blockSize = U16(&header[0xE8]);
    s.contBlock = U16(&header[0xEA]);
    if (s.blockSize == 0) {
        s.damage = "the header gives a block size of 0";
        return s;
    }
    if (!ReadDirectoryPart(source, s, kDirectoryStart, s.dirCount, false)) return s;
    if (s.contBlock != 0xFFFF) {
        const uint64_t pos = static_cast<uint32_t>(uint32_t{s.contBlock} * s.blockSize + kDirectoryStart);
        if (!ReadDirectoryPart(source, s, pos, s.dirCount, true)) return s;
    }
    for (size_t i = 0; i < s.streams.size(); ++i) {
        const StreamEntry& e = s.streams[i];
        const uint64_t end = e.offset + e.length;
        if (end > fileSize) {
            s.damage = EntryLabel(e, i) + " runs past the end of the file (it needs " + std::to_string(end) +
                       " bytes, the file has " + std::to_string(fileSize) + ")";
            return s;
        }
    }
    return s;
}

}  // namespace ich6::tools
