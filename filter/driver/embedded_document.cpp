// One embedded sub-document, read from start to end with the machinery of
// the main document into the second DocState: its settings and styles, then
// its text framed by routines 49 and 50 under the object's index.
#include <cstring>

#include "container/container.h"
#include "driver/driver.h"
#include "host/host_io.h"
#include "layout/layout.h"
#include "routines.h"

namespace ich6 {

namespace {

constexpr uint32_t kPrefixBytes = 4;
constexpr uint32_t kDirEntryBytes = 64;

// Sets up the DocState from the container at origin. False when the file
// does not deliver the container's header and directory, or when they
// describe no usable block structure; the DocState then holds nothing.
bool ReadContainer(DocState& doc, uint32_t origin, StreamData& sd) {
    SaveData& s = sd.save;
    bool whole = ReadIntoWork(sd, kFileHeaderSize) == kFileHeaderSize;
    // From here on the reads follow the sub-document's own block size.
    s.StreamFlags |= kInSubDocument;
    doc.header.end = StreamTell(sd);
    if (!whole) return false;
    ReadFileHeader(doc.header, sd.work);
    // The same layouts the main document is accepted with at open.
    const uint16_t version = FormatVersion(doc.header);
    if ((version != 2 && version != 3) || !SupportedBlockSize(BlockSize(doc.header))) return false;
    const uint32_t dirBytes = (static_cast<uint32_t>(DirCount(doc.header)) * kDirEntryBytes) & 0xFFFFu;

    StreamSeek(sd, origin, ICH6_SEEK_SET);
    whole = ReadIntoWork(sd, kBlockAreaStart) == kBlockAreaStart;
    doc.header.blockBase = StreamTell(sd);
    if (!whole) return false;
    if (dirBytes != 0 && ReadIntoWork(sd, dirBytes) != dirBytes) return false;
    ReadDirectory(doc.header, doc.dir, sd);
    return true;
}

void ForgetContainer(DocState& doc) {
    std::memset(doc.header.image, 0, sizeof doc.header.image);
    doc.dir.entryCount = 0;
    doc.dir.textLength = 0;
}

// A division or frame the sub-document's text left open is its own; it must
// not reach the main document, which keeps StreamFlags across the reset.
void CloseOpenContainers(StreamData& sd) {
    SaveData& s = sd.save;
    if (s.StreamFlags & kDivisionOpen) {
        s.StreamFlags &= static_cast<uint16_t>(~kDivisionOpen);
        Out<kRoutineDivisionClose>(sd);
    }
    if (s.StreamFlags & kFrameOpen) {
        s.StreamFlags &= static_cast<uint16_t>(~kFrameOpen);
        Out<kRoutineClose>(sd, ICH6_TAG_HEADFOOT, 0xFFFFFFFFu);
    }
}

}  // namespace

int ReadEmbeddedDocument(DocState& doc, uint16_t objectIndex, StreamData& sd) {
    SaveData& s = sd.save;
    const uint32_t index = objectIndex;
    bool readable = objectIndex < sd.objects.count && sd.objects.records != nullptr;

    if (readable) {
        const uint32_t p = s.objectBase + sd.objects.records[objectIndex].offset;
        // Prefix and header lie in the main document's blocks: read them
        // with its block size, whatever the previous object left set.
        s.StreamFlags &= static_cast<uint16_t>(~kInSubDocument);
        StreamSeek(sd, p, ICH6_SEEK_SET);
        readable = ReadIntoWork(sd, kPrefixBytes) == kPrefixBytes;  // not interpreted
        s.docOrigin = p + kPrefixBytes;
        readable = readable && ReadContainer(doc, s.docOrigin, sd);
    }
    s.StreamFlags |= kInSubDocument;
    if (!readable) ForgetContainer(doc);

    const HoleRecord hole = s.hole;
    int located = 0;
    if (readable) {
        ReadDocumentSettings(doc, objectIndex, sd);
        ReadStyleStream(doc, sd);
        located = LocateText(doc, sd);
    }

    Out<kRoutineOpen>(sd, ICH6_TAG_SUBDOC, index, static_cast<const void*>(nullptr));
    s.hole = hole;
    if (located == 1) {
        PumpText(doc, sd);  // never stops inside a sub-document
        CloseOpenContainers(sd);
    }
    Mark(sd, 1);
    Out<kRoutineClose>(sd, ICH6_TAG_SUBDOC, index);

    s.objectIndex = static_cast<uint16_t>(s.objectIndex + 1);
    ResetReadState(doc.lists, sd);
    return 1;
}

}  // namespace ich6
