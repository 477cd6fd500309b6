/*
 * Finds where each byte of a record stream goes in the file, then copies the bytes there.
 * Placement works by trial: an attempt walks the records from the start offset, and when one
 * cannot start where it falls, an earlier body grows by one zero byte and the walk begins again.
 * Padding and the filler carry over between attempts; positions and chunks are rebuilt. Chunks
 * follow the order of the assembled bytes, so WriteChunks can pair the two.
 */
#include "writer/record_layout.h"

#include <cstring>
#include <optional>

#include "writer/writer_error.h"

namespace ich6::writer {

namespace {

struct Attempt {
    bool ok = false;
    size_t blocked = 0;  // index of the record whose header met a hole
};

}  // namespace

PlacedStream PlaceRecordStream(const RecordStream& stream, uint32_t abs, const SkipModel& model, bool guard,
                               uint16_t filler_tag, const DynamicBody& dynamic) {
    std::vector<Record> records = stream.records();
    std::vector<uint32_t> pad(records.size(), 0);
    bool filler = false;

    // Each retry adds one pad byte or the single filler record, so this bound also limits the
    // total padding. Dynamic bodies are requested again on every retry that reaches them, because
    // their positions may have moved.
    for (int attempt = 0; attempt < 20000; ++attempt) {
        PlacedStream out;
        std::vector<Chunk> chunks;
        uint32_t pos = abs;
        uint32_t end = 0;
        // The stream header: read by the settings walk, skipped by a seek of
        // 4 in the others, so it must lie in one piece.
        if (!model.Read(pos, 4, &chunks, &end) || end != pos + 4)
            throw WriterError("a record stream header meets an index block");
        pos = end;
        std::optional<size_t> blocked;
        std::vector<Bytes> bodies(records.size());
        for (size_t i = 0; i < records.size() && !blocked; ++i) {
            uint32_t p0 = pos;
            if (guard && model.SkipStartIn(p0, p0 + records[i].header_guard)) {
                blocked = i;
                break;
            }
            out.record_at.push_back(p0);
            if (!model.Read(p0, 6, &chunks, &end)) throw WriterError("record header cannot be read");
            uint32_t p1 = end;
            out.body_at.push_back(p1);
            Bytes body;
            if (dynamic) {
                std::optional<Bytes> made = dynamic(i, p1);
                if (!made) {
                    blocked = i;
                    break;
                }
                body = std::move(*made);
            }
            // An empty result from dynamic selects the record's own body. The pad zeros go after
            // either kind.
            if (body.empty()) body = records[i].body;
            body.resize(body.size() + pad[i], 0);
            if (!model.Read(p1, static_cast<uint32_t>(body.size()), &chunks, &end))
                throw WriterError("record body of tag " + std::to_string(records[i].tag) +
                                  " cannot be read in one piece (longer than 65535 bytes within one block?)");
            if (guard) {
                // The walks step over a body by its length plus the skip
                // adjustment of the record's span: both must agree with
                // where the block-aware read ends.
                uint32_t len = 6 + static_cast<uint32_t>(body.size());
                uint32_t adj = model.SkipAdjust(p0, len);
                // With p0 = 100, p1 = 106 and a 10-byte body, len is 16; if adj is 0, end must be
                // 116.
                if (p1 + len - 6 + adj != end)
                    throw WriterError("record of tag " + std::to_string(records[i].tag) +
                                      " cannot be stepped over: it lies where the reader's 16-bit block numbers "
                                      "wrap");
            }
            pos = end;
            bodies[i] = std::move(body);
        }
        if (blocked) {
            // Padding the blocked record itself would not move its header, so look back for the
            // nearest paddable one. If record 2 is blocked and record 1 is not paddable, q stops
            // at 1 and record 0 grows.
            size_t q = *blocked;
            while (q > 0 && !records[q - 1].paddable) --q;
            if (q == 0) throw WriterError("an index block falls on a record header that no padding can move");
            pad[q - 1] += 1;
            continue;
        }
        if (guard && !records.empty() && !filler) {
            size_t last = records.size() - 1;
            uint32_t len = 6 + static_cast<uint32_t>(bodies[last].size());
            if (model.SkipAdjust(out.record_at[last], len) != 0) {
                // The filler has no body of its own, so its span is the 6 bytes its header guard
                // covers. Dynamic is called for its index too, one past the stream's own records.
                Record f;
                f.tag = filler_tag;
                records.push_back(f);
                pad.push_back(0);
                filler = true;
                continue;
            }
        }
        // Assemble the bytes in reading order.
        Bytes bytes(4, 0);
        for (size_t i = 0; i < records.size(); ++i) {
            // The copy keeps a length override, which changes only the length written; placement
            // used the real body size.
            Record r = records[i];
            r.body = bodies[i];
            PutBytes(bytes, RecordStream::EncodeRecord(r));
        }
        if (!stream.trailer().empty()) {
            if (!model.Read(pos, static_cast<uint32_t>(stream.trailer().size()), &chunks, &end))
                throw WriterError("stream trailer cannot be read");
            pos = end;
            PutBytes(bytes, stream.trailer());
        }
        SetU32(bytes, 0, stream.header() ? *stream.header() : static_cast<uint32_t>(bytes.size()));
        out.bytes = std::move(bytes);
        out.chunks = std::move(chunks);
        out.end = pos;
        for (uint32_t p : pad)
            if (p) ++out.padded;
        out.filler_added = filler;
        return out;
    }
    throw WriterError("no padding keeps the record headers clear of index blocks");
}

// Ten bytes over chunks of 6 at 100 and 6 at 200 put 6 bytes at 100 and 4 at 200, growing a
// shorter file to 204 with zeros in the gaps. Too little chunk room throws, after the part that
// fits is written.
void WriteChunks(Bytes& file, const std::vector<Chunk>& chunks, const Bytes& data) {
    size_t at = 0;
    for (const Chunk& c : chunks) {
        if (at >= data.size()) break;
        size_t n = std::min<size_t>(c.len, data.size() - at);
        if (file.size() < c.pos + n) file.resize(c.pos + n, 0);
        std::memcpy(file.data() + c.pos, data.data() + at, n);
        at += n;
    }
    if (at != data.size()) throw WriterError("internal: chunks shorter than the data");
}

}  // namespace ich6::writer
