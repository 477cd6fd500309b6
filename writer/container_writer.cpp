/*
 * Turns a Document into the bytes of a container and a report of where everything lies. Build
 * encodes the text, the attribute runs and the record streams; Planner then assigns blocks to them
 * and writes the image. Placement comes entirely before writing, because the file's size and its
 * set of index blocks depend on the last block used. An embedded document goes through Build
 * again, called back while the object list is being placed, and is laid out around the index
 * blocks of its main document.
 */
#include "writer/container_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "writer/block_plan.h"
#include "writer/embedded_objects.h"
#include "writer/index_chain.h"
#include "writer/reading_rules.h"
#include "writer/record_layout.h"
#include "writer/writer_error.h"

namespace ich6::writer {

namespace {

constexpr uint32_t kBlockBase = 1536;  // where the reader's block area starts
constexpr uint32_t kWindowBytes = 2048;
constexpr uint16_t kSettingsFiller = 0x3FFF;
// Also tags the empty record that Build puts in front of the object list when no other record
// precedes it.
constexpr uint16_t kStyleFiller = 0x4FFF;

// Rounds up: 1025 bytes in blocks of 512 give 3, and 0 bytes give 0. The sum is formed in 64 bits,
// so it doesn't wrap for large 32-bit sizes.
uint32_t DivUp(uint64_t a, uint32_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// One directory entry before encoding. While Run plans, start is a block number of this
// container's plan; for some entries Run converts it to the reader's count just before they are
// written.
struct DirEntryOut {
    uint16_t type;
    uint16_t word6;
    uint32_t start;
    uint32_t length;
    bool continuation = false;
    uint16_t id = 1;
    uint16_t attribute = 0;
};

// Both lists in lockstep: the first block starts with a 4-byte header (the
// list's length), later blocks are used from byte 0.
uint32_t ListBlocks(size_t runs, uint32_t bs) {
    // With 512-byte blocks the first holds 127 runs and later ones 128: 127 runs need one block,
    // 128 to 255 need two, 256 need three.
    size_t first = (bs - 4) / 4, per = bs / 4;
    if (runs <= first) return 1;
    return 1 + DivUp(runs - first, static_cast<uint32_t>(per));
}

// Encodes one of the two parallel lists, the values or the lengths. The leading length counts
// itself, so three runs give 16 bytes that begin with the number 16.
Bytes EncodeList(const std::vector<AttributeRun>& runs, bool values) {
    Bytes out;
    out.reserve(4 + 4 * runs.size());
    PutU32(out, static_cast<uint32_t>(4 + 4 * runs.size()));
    for (const AttributeRun& r : runs) PutU32(out, values ? r.value : r.length);
    return out;
}

// Lays out and writes a single container. It is good for one Run, which moves the image and the
// report out. Text, runs, units, streams and the Layout are held by reference or pointer, so they
// have to outlive it.
class Planner {
public:
    // An embedded container takes the block size of its context, not of its own layout. The
    // directory needs 64 bytes per entry: 20 entries in 512-byte blocks take 3 blocks. The
    // fallback to 512 avoids a division by zero here, so that Validate can report the bad size.
    // Errors in the index placement come from plan_'s constructor, before Validate runs.
    Planner(const ContainerContext& ctx, const Layout& L, const Bytes& text_stream,
            const std::vector<AttributeRun>& runs, const std::vector<Unit>& units, const RecordStream* settings,
            const RecordStream* styles, const EmbeddedObjects* objects)
        : ctx_(ctx),
          L_(L),
          bs_(ctx.embedded ? ctx.block_size : L.block_size),
          text_(text_stream),
          runs_(runs),
          units_(units),
          settings_(settings),
          styles_(styles),
          objects_(objects),
          plan_(L.index, DivUp(static_cast<uint64_t>(L.dir_count) * 64, bs_ ? bs_ : 512)),
          model_(bs_, {}) {}

    Built Run();

private:
    void Validate();
    void BuildSkipModel();
    void PlaceTextAfter(uint32_t start);
    void PlaceTextInterleaved(uint32_t start);
    void PlaceListsAfterText();
    bool ListReadOk(uint32_t block) const;
    uint32_t PlaceStream(const RecordStream& s, uint32_t from, uint16_t filler, PlacedStream* out,
                         const DynamicBody& dynamic);
    void WriteStream(const PlacedStream& p);
    // The block that holds the last byte, end being exclusive. With 512-byte blocks an end of 2560
    // gives block 1, which spans 2048 to 2559; without the subtraction it would give block 2.
    uint32_t StreamBlocksEnd(uint32_t end) const { return (end - 1 - kBlockBase) / bs_; }
    uint32_t BlockPos(uint32_t b) const { return kBlockBase + b * bs_; }
    // File offset of a position of this container's image (they differ for
    // an embedded container placed in its main document).
    uint32_t Abs(uint32_t local) const { return local + shift_; }
    uint32_t NextTextBlock(uint32_t b);
    void WriteDirectory(const std::vector<DirEntryOut>& entries);
    void WriteHeader(uint32_t cont_block);
    // Grows the image with zeros and never shrinks it, so parts can be written in any order and
    // unused bytes stay 0.
    void EnsureSize(size_t n) {
        if (file_.size() < n) file_.resize(n, 0);
    }

    ContainerContext ctx_;
    const Layout& L_;
    uint32_t bs_;
    const Bytes& text_;
    const std::vector<AttributeRun>& runs_;
    const std::vector<Unit>& units_;
    const RecordStream* settings_;
    const RecordStream* styles_;
    const EmbeddedObjects* objects_;
    // Counts blocks within this container, whereas model_ works with positions in the file the
    // reader sees. Abs leads from the first to the second.
    BlockPlan plan_;
    SkipModel model_;
    Bytes file_;
    LayoutReport report_;
    // Key block, value block and run block of each interleaved pair but the first, which the
    // directory names instead.
    std::vector<ChainTriple> triples_;
    uint32_t list_blocks_ = 1;
    PlacedStream settings_placed_, styles_placed_;
    uint32_t settings_block_ = 0, styles_block_ = 0;
    // Stays 0 unless the container is embedded and has a main model.
    uint32_t shift_ = 0;
};

void Planner::Validate() {
    if (L_.version != 2 && L_.version != 3) throw WriterError("version must be 2 or 3 (use header.version for others)");
    if (bs_ != 512 && bs_ != 1024 && bs_ != 2048)
        throw WriterError("block size must be 512, 1024 or 2048 (use header.block_size for others)");
    if (L_.dir_count == 0) throw WriterError("the directory needs at least one entry per block");
}

// The skip list the reader builds for this container, as far as the file
// can reach; embedded containers are read with the main document's list,
// which leaves their own index blocks alone.
void Planner::BuildSkipModel() {
    if (ctx_.embedded) {
        // Without a main model the container is laid out as if it stood alone, with an empty skip
        // list and no shift.
        if (!ctx_.main_model) return;
        model_ = *ctx_.main_model;
        shift_ = ctx_.block_base_abs - kBlockBase;
        if (ctx_.block_base_abs % bs_) throw WriterError("internal: embedded container off the block grid");
        // The skip list numbers blocks from the start of the file. With 512-byte blocks and a base
        // at 10240, first is 20, so a skipped block 23 is block 3 here: both lie at file offset
        // 11776.
        const uint32_t first = ctx_.block_base_abs / bs_;
        std::vector<uint32_t> foreign;
        for (uint32_t k : model_.skip())
            if (k >= first) foreign.push_back(k - first);
        plan_.SetForeign(foreign);
        for (uint32_t b = 0; b < plan_.directory_blocks(); ++b)
            if (plan_.IsForeign(b)) throw WriterError("a main index block falls on an embedded directory");
        return;
    }
    // A deliberately generous estimate of the file's size. Placement asks the model about blocks
    // before the real end is known, and an index block past the modelled range would go unnoticed.
    uint64_t bytes = text_.size() + 2 * (4 + 4 * static_cast<uint64_t>(runs_.size())) + 8 * bs_;
    if (settings_) bytes += settings_->Encode().size() + 64 * settings_->records().size();
    if (styles_) bytes += styles_->Encode().size() + 64 * styles_->records().size();
    if (objects_) bytes += objects_->TotalBytes() * 2;
    uint64_t blocks = bytes / bs_ + 16;
    // Makes room for the index blocks and gaps themselves: period 8 with gap 1 leaves 6 usable
    // blocks in 8, so the count grows by 8/6. The divisor is at least 1 because BlockPlan refuses
    // shorter periods.
    if (L_.index.every) blocks = blocks * L_.index.every / (L_.index.every - 1 - L_.index.gap) + 16;
    blocks = blocks * 2 + 64;
    if (blocks > 0xFFFFFFF) blocks = 0xFFFFFFF;
    const uint64_t v2_last = 0xFFFEu - L_.index.gap;
    if (L_.version == 2 && blocks > v2_last) blocks = v2_last;
    std::vector<uint32_t> idx = plan_.IndexBlocks(static_cast<uint32_t>(blocks));
    IndexChain chain(L_.version, bs_, idx, L_.index.gap, static_cast<uint32_t>(blocks));
    model_ = SkipModel(bs_, chain.SkipList(kBlockBase));
}

// The next block for text. Inside an embedded container a block right after
// main index blocks becomes an index block of its own, so that its text
// window, which meets the main index blocks, finds them between its runs.
uint32_t Planner::NextTextBlock(uint32_t b) {
    for (;;) {
        b = plan_.NextFree(b);
        if (b == 0 || !plan_.IsForeign(b - 1)) return b;
        // With block 5 foreign and no gap, a request for 5 finds 6 free, turns it into an index
        // block and returns 7. The new index block also reserves its gap, which NextFree then
        // steps over.
        plan_.AddAutoIndex(b);
        ++b;
    }
}

void Planner::PlaceTextAfter(uint32_t start) {
    // At least 1, since the stream always begins with its 4-byte header. Later code relies on this
    // when it takes the front and back of text_blocks.
    uint32_t count = DivUp(text_.size(), bs_);
    uint32_t b = start;
    for (uint32_t i = 0; i < count; ++i) {
        b = NextTextBlock(b);
        plan_.Take(b, BlockUse::kText);
        report_.text_blocks.push_back(b);
        ++b;
    }
}

// The reader's LocateText loads the first block of each list with a
// block-aware read, which with blocks larger than 512 bytes runs into the
// file block after it: that one must not be skip-listed.
bool Planner::ListReadOk(uint32_t block) const {
    std::vector<Chunk> chunks;
    uint32_t end = 0;
    const uint32_t at = Abs(BlockPos(block));
    if (!model_.Read(at, bs_, &chunks, &end)) return false;
    // A skipped block would move a chunk or the end of the read beyond this block, so both are
    // compared with its bounds.
    return chunks.size() >= 1 && end == at + bs_ && std::all_of(chunks.begin(), chunks.end(), [&](const Chunk& c) {
               return c.pos >= at && c.pos + c.len <= at + bs_;
           });
}

void Planner::PlaceListsAfterText() {
    // Puts all value blocks and then all run blocks into one unbroken stretch: with two blocks per
    // list and a start at 10, the values take 10 and 11 and the runs 12 and 13. The text has to be
    // placed already.
    const uint32_t m = list_blocks_;
    uint32_t a = report_.text_blocks.back() + 1;
    // The reader counts its way through the list blocks: periodic index
    // blocks give way to them.
    if (L_.index.every) {
        a = plan_.NextFree(a);
        plan_.SuppressPeriodic(a, a + 2 * m + 1);
        a = report_.text_blocks.back() + 1;
        // The model was built with the periodic blocks that have just been suppressed; ListReadOk
        // would otherwise test against an outdated skip list.
        BuildSkipModel();
    }
    for (int tries = 0;; ++tries) {
        a = plan_.NextFreeRun(a, 2 * m);
        bool ok = ListReadOk(a) && ListReadOk(a + m);
        // With larger blocks the read of the last list block runs on into the block behind the
        // lists, so that one may be neither an index block nor a gap.
        if (ok && bs_ > 512 && (plan_.IsIndex(a + 2 * m) || plan_.IsGap(a + 2 * m))) ok = false;
        if (ok) break;
        if (tries > 100000) throw WriterError("no place for the attribute lists after the text");
        ++a;
    }
    for (uint32_t i = 0; i < m; ++i) {
        plan_.Take(a + i, BlockUse::kAttr);
        report_.attr_blocks.push_back(a + i);
    }
    for (uint32_t i = 0; i < m; ++i) {
        plan_.Take(a + m + i, BlockUse::kRun);
        report_.run_blocks.push_back(a + m + i);
    }
}

// Pairs (value block, run block) among the text blocks. The reader's text
// window finds pair j + 1 through the chain table entry keyed by the text
// block right after run block j, and must have met that key before the
// interpreter needs pair j + 1; pair 0 may not lie below the text's length
// in blocks (the reader starts the value list there at the earliest).
void Planner::PlaceTextInterleaved(uint32_t start) {
    const uint32_t m = list_blocks_;
    const uint32_t count = DivUp(text_.size(), bs_);
    const uint32_t min_first = count;
    const size_t per0 = (bs_ - 4) / 4, per = bs_ / 4;
    constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    // trig[j]: stream offset of the unit that makes the interpreter load
    // list block j.
    std::vector<uint64_t> trig(m + 1, kNever);
    if (m > 1) {
        if (units_.empty() && !text_.empty() && text_.size() > 4)
            throw WriterError("interleaved lists need the text's units (unit tracking was switched off)");
        // Adds up run lengths until the first run of list block j, starting behind the 4-byte
        // header. With 512-byte blocks, list block 1 starts at run 127 and list block 2 at run
        // 255.
        uint64_t off = 4;
        size_t run = 0;
        size_t u = 0;
        for (uint32_t j = 1; j < m; ++j) {
            size_t target = per0 + (j - 1) * per;
            while (run < target && run < runs_.size()) off += runs_[run++].length;
            if (run < target) break;
            while (u + 1 < units_.size() && units_[u].offset + 4 + units_[u].length <= off) ++u;
            uint64_t t = off;
            // Moves the trigger back to the start of the unit that contains it. If a unit covers
            // stream bytes 1000 to 1009 and the run starts at 1004, the trigger is 1000.
            if (u < units_.size() && units_[u].offset + 4 <= off) t = units_[u].offset + 4;
            trig[j] = t;
        }
    }

    // key[j] is the text block that leads the reader to pair j. It becomes known only when the
    // first text block behind pair j - 1 is placed; until then key_pending is set and no further
    // pair may go in.
    std::vector<uint32_t> key(m + 1, 0);
    std::vector<bool> has_key(m + 1, false);
    uint32_t placed = 0, next_pair = 0, key_text_index = 0;
    bool key_pending = false;
    uint32_t b = start;
    auto place_pair = [&](uint32_t at) {
        plan_.Take(at, BlockUse::kAttr);
        plan_.Take(at + 1, BlockUse::kRun);
        report_.attr_blocks.push_back(at);
        report_.run_blocks.push_back(at + 1);
        // Pair 0 has no key: the directory entries of the two lists point at it.
        if (next_pair >= 1) triples_.push_back({key[next_pair], at, at + 1});
        ++next_pair;
    };
    // Each pass puts either a pair or one text block at b. A pair that is wanted but doesn't fit
    // leaves the block to the text and is tried again on the next pass.
    while (placed < count) {
        b = NextTextBlock(b);
        bool want = false;
        if (next_pair < m && !key_pending) {
            uint32_t j = next_pair;
            if (j == 0) {
                want = b >= min_first && placed >= 1;
            } else if (has_key[j]) {
                // Early enough that index blocks in the way cannot push the
                // next key past the text block that needs it.
                uint64_t slack = 3 * static_cast<uint64_t>(bs_);
                // A middle pair goes in as the text comes within reach of the next trigger. With
                // 512-byte blocks and that trigger at 5000, this happens once 6 blocks are placed,
                // as 3072 + 512 + 1536 exceeds 5000. The last pair has no successor to prepare for
                // and goes halfway between its key and the end of the text: key at text index 20
                // of 40, pair after 30.
                if (j + 1 < m)
                    want = static_cast<uint64_t>(placed) * bs_ + bs_ + slack > trig[j + 1];
                else
                    want = placed >= (key_text_index + count) / 2;
            }
        }
        if (want) {
            bool more = next_pair + 1 < m;
            bool readable = next_pair > 0 || (ListReadOk(b) && ListReadOk(b + 1));
            // When another pair follows, b + 2 must be free as well, because the text block
            // directly behind this pair has to become the next key.
            if (readable && plan_.Free(b + 1) && (!more || plan_.Free(b + 2))) {
                place_pair(b);
                if (more) key_pending = true;
                b += 2;
                continue;
            }
        }
        if (key_pending) {
            // Guards the adjacency that the reader's lookup depends on: the key is the block right
            // behind the run block.
            if (b != report_.run_blocks.back() + 1) throw WriterError("internal: chain key is not a text block");
            key[next_pair] = b;
            has_key[next_pair] = true;
            key_text_index = placed;
            key_pending = false;
        }
        // The stream bytes this text block will hold; the fourth block of 512 bytes covers 1536 to
        // 2047. If a trigger falls inside while its list block has no key yet, the reader would
        // need the pair before it could find it.
        uint64_t lo = static_cast<uint64_t>(placed) * bs_, hi = lo + bs_;
        for (uint32_t j = 1; j < m; ++j)
            if (trig[j] >= lo && trig[j] < hi && !has_key[j])
                throw WriterError("attribute runs too dense for interleaved lists: list block " + std::to_string(j) +
                                  " is needed before the text reaches it (use ListPlacement::kAfterText)");
        plan_.Take(b, BlockUse::kText);
        report_.text_blocks.push_back(b);
        ++placed;
        ++b;
    }
    // The text may run out with at most the last pair still unplaced, and only if its key is
    // already known.
    if (key_pending || next_pair + 1 < m)
        throw WriterError("the text is too short to interleave " + std::to_string(m) + " list blocks");
    if (next_pair < m) {
        // The last pair (or the only one) after the text.
        uint32_t a = std::max(b, min_first);
        for (;; ++a) {
            a = plan_.NextFreeRun(a, 2);
            if (ListReadOk(a) && ListReadOk(a + 1)) break;
        }
        place_pair(a);
    }
    if (!ListReadOk(report_.attr_blocks[0]) || !ListReadOk(report_.run_blocks[0]))
        throw WriterError("an index block right after the first list blocks hides them from the reader");
    for (uint32_t t : report_.text_blocks)
        if (t >= 0xFFFF) throw WriterError("interleaved lists need the text to end before block 65535");
}

uint32_t Planner::PlaceStream(const RecordStream& s, uint32_t from, uint16_t filler, PlacedStream* out,
                              const DynamicBody& dynamic) {
    // Tries one start block after another until the stream can be read from it, marks the blocks
    // it covers and returns the first. PlaceRecordStream works with file positions, so its input
    // goes through Abs and its results are shifted back before they are used to write this image.
    uint32_t b = plan_.NextFree(from);
    for (int tries = 0;; ++tries) {
        if (tries > 100000) throw WriterError("no room for a record stream");
        // Inside an embedded container the reader finds a stream through a
        // skip adjustment that misses main index blocks right before it.
        if (b > 0 && plan_.IsForeign(b - 1)) {
            b = plan_.NextFree(b + 1);
            continue;
        }
        *out = PlaceRecordStream(s, Abs(BlockPos(b)), model_, L_.guard_records, filler, dynamic);
        for (Chunk& c : out->chunks) c.pos -= shift_;
        out->end -= shift_;
        for (uint32_t& at : out->record_at) at -= shift_;
        for (uint32_t& at : out->body_at) at -= shift_;
        // The block-aware read steps over the main document's index blocks
        // only: an embedded container's own lie outside its streams.
        uint32_t last = StreamBlocksEnd(out->end), clash = 0;
        bool clear = true;
        if (ctx_.embedded)
            for (uint32_t x = b; x <= last && clear; ++x)
                if (plan_.IsIndex(x) || plan_.IsGap(x)) clear = false, clash = x;
        if (clear) break;
        // Restarts behind the clashing block, since any start before it would make the stream run
        // into it again.
        b = plan_.NextFree(clash + 1);
    }
    uint32_t last = StreamBlocksEnd(out->end);
    // Reserved blocks inside the range are left alone here and by TakeRange. Any other block has
    // to be free, or the stream would overwrite text or lists.
    for (uint32_t x = b; x <= last; ++x)
        if (!plan_.Reserved(x) && !plan_.Free(x)) throw WriterError("internal: stream runs into used blocks");
    plan_.TakeRange(b, last, BlockUse::kStream);
    report_.padded_records += out->padded;
    return b;
}

void Planner::WriteStream(const PlacedStream& p) { WriteChunks(file_, p.chunks, p.bytes); }

// Overrides change only the stored fields; the layout has been computed from the real values by
// then. Runs late because the continuation block has to be known, with 0xFFFF standing for none.
void Planner::WriteHeader(uint32_t cont_block) {
    EnsureSize(kBlockBase);
    const HeaderOverrides& h = L_.header;
    // Four bytes: the three letters and the terminating zero of the literal.
    std::memcpy(file_.data(), "DOC", 4);
    std::memset(file_.data() + 8, ' ', 8);
    SetU16(file_, 0x12, h.version ? *h.version : L_.version);
    uint8_t type = L_.is_template ? 0 : (L_.version == 2 ? 0x15 : 0x16);
    file_[0x2B] = h.type_byte ? *h.type_byte : type;
    SetU16(file_, 0xE0, 0x0100);
    SetU16(file_, 0xE2, h.data_offset ? *h.data_offset : static_cast<uint16_t>(kBlockBase));
    SetU16(file_, 0xE4, h.dir_count ? *h.dir_count : L_.dir_count);
    SetU16(file_, 0xE6, 0x0800);
    SetU16(file_, 0xE8, h.block_size ? *h.block_size : static_cast<uint16_t>(bs_));
    SetU16(file_, 0xEA, h.cont_block ? *h.cont_block : static_cast<uint16_t>(cont_block));
    SetU16(file_, 0xEC, 3);
}

void Planner::WriteDirectory(const std::vector<DirEntryOut>& entries) {
    auto encode = [&](const DirEntryOut& e) {
        Bytes out(64, 0);
        SetU16(out, 0, e.id);
        SetU16(out, 2, e.type);
        SetU16(out, 4, e.attribute);
        SetU16(out, 6, e.word6);
        SetU32(out, 8, e.start);
        // Version 2 keeps the length at byte 12 of an entry, version 3 at byte 16, each followed
        // by a 1.
        if (L_.version == 2) {
            SetU32(out, 12, e.length);
            SetU32(out, 16, 1);
        } else {
            SetU32(out, 16, e.length);
            SetU32(out, 20, 1);
        }
        return out;
    };
    auto write_part = [&](uint32_t block, uint32_t nblocks, bool cont) {
        uint32_t pos = BlockPos(block);
        EnsureSize(pos + nblocks * bs_);
        // Entries are packed from the start of the part, and unused slots keep the 0xFF fill. The
        // number of entries isn't checked here; Run has already compared each part with dir_count.
        std::memset(file_.data() + pos, 0xFF, nblocks * bs_);
        uint32_t i = 0;
        for (const DirEntryOut& e : entries) {
            if (e.continuation != cont) continue;
            SetBytes(file_, pos + 64 * i, encode(e));
            ++i;
        }
    };
    write_part(0, plan_.directory_blocks(), false);
    if (report_.continuation_block) write_part(*report_.continuation_block, plan_.directory_blocks(), true);
}

}  // namespace

// Assembles the streams, runs the Planner over them and returns its result. The style stream is
// put together in order: the encoded style list, the caller's own records, then the object list
// and the secondary text, unless objects_first moves these two groups to the front.
Built ContainerWriter::Build(const Document& doc, const ContainerContext& ctx, bool with_events) {
    // Streams as they will be written.
    Bytes text_stream;
    text_stream.reserve(doc.text_.size() + 4);
    // The stored length includes its own four bytes: 10 bytes of text give 14. An override
    // replaces the number but not the text.
    PutU32(text_stream, doc.layout_.hostile.text_header ? *doc.layout_.hostile.text_header
                                                        : static_cast<uint32_t>(doc.text_.size() + 4));
    PutBytes(text_stream, doc.text_.bytes());
    std::vector<AttributeRun> runs = doc.text_.Runs();

    const RecordStream* settings = doc.has_settings_ ? &doc.settings_ : nullptr;
    RecordStream styles;
    bool has_styles = doc.styles_ != nullptr;
    if (!doc.style_list_.styles.empty()) {
        styles.Add(kTagStyleList, doc.style_list_.Encode());
        has_styles = true;
    }
    if (doc.styles_)
        for (const Record& r : doc.styles_->records()) styles.Add(r);
    if (doc.styles_) {
        // Header, length field and trailer belong to the caller's stream as a whole, so copying
        // the records alone would lose them.
        if (doc.styles_->header()) styles.Header(*doc.styles_->header());
        if (doc.styles_->length_field()) styles.LengthField(*doc.styles_->length_field());
        styles.Trailer(doc.styles_->trailer());
    }
    std::unique_ptr<EmbeddedObjects> objects;
    if (!doc.embedded_.empty() || !doc.extra_objects_.empty()) {
        // Both values come from the outermost document and are handed down unchanged, because
        // containers at any depth are read with its block size.
        const uint16_t chain_version = ctx.embedded ? ctx.chain_version : doc.layout_.version;
        const uint16_t block_size = ctx.embedded ? ctx.block_size : doc.layout_.block_size;
        // Called while Run places the object list, so the document has to stay alive until then.
        // The container can't be built earlier: its layout depends on the position it gets and on
        // the main document's skip list.
        EmbeddedObjects::Builder build = [&doc, chain_version, block_size](size_t i, const SkipModel* model,
                                                                           uint32_t block_base) {
            ContainerContext sub;
            sub.embedded = true;
            sub.chain_version = chain_version;
            sub.block_size = block_size;
            sub.main_model = model;
            sub.block_base_abs = block_base;
            return ContainerWriter::Build(*doc.embedded_[i].doc, sub, false).bytes;
        };
        std::vector<uint16_t> kinds;
        std::vector<bool> chain_tables;
        for (const auto& e : doc.embedded_) {
            kinds.push_back(e.kind);
            chain_tables.push_back(e.doc->layout_.lists == ListPlacement::kInterleaved);
        }
        objects = std::make_unique<EmbeddedObjects>(std::move(kinds), std::move(chain_tables), doc.extra_objects_,
                                                    std::move(build), doc.layout_.object_gaps);
    }
    // The object list and the secondary text, after the other style records
    // or (objects_first) before them.
    RecordStream listed;
    RecordStream& before = doc.layout_.objects_first ? listed : styles;
    if (objects) {
        // The object list may have to move: let a record before it grow.
        if (before.records().empty()) before.Add(kStyleFiller, {});
        Record r;
        r.tag = kTagObjectList;
        r.header_guard = 8;
        before.Add(r);
        has_styles = true;
    }
    if (doc.secondary_) {
        Record r;
        r.tag = kTagSecondaryText;
        r.body = doc.secondary_->bytes();
        r.paddable = false;
        before.Add(r);
        before.Add(kTagSecondaryRuns, EncodeSecondaryRuns(doc.secondary_->Runs()));
        has_styles = true;
    }
    if (doc.layout_.objects_first)
        styles.records().insert(styles.records().begin(), listed.records().begin(), listed.records().end());

    // A local copy that Planner refers to, so it has to live until Run returns.
    Layout L = doc.layout_;
    if (ctx.embedded) L.block_size = ctx.block_size;
    Planner p(ctx, L, text_stream, runs, doc.text_.units(), settings, has_styles ? &styles : nullptr, objects.get());
    Built built = p.Run();
    // Moved only now, because the Planner reads both through references during Run.
    built.text_stream = std::move(text_stream);
    built.runs = std::move(runs);
    if (with_events) built.events = doc.text_.Events();
    return built;
}

namespace {

// Goes through fixed stages: skip model, placement, directory entries, contents, index chain,
// header, and finally the overrides that damage the file on purpose. Nothing is written until all
// blocks are assigned, and patches come last so that nothing overwrites them.
Built Planner::Run() {
    Validate();
    BuildSkipModel();
    list_blocks_ = ListBlocks(runs_.size(), bs_);
    const bool interleaved = L_.lists == ListPlacement::kInterleaved;
    // Streams are read through the block-aware read, whose block counter
    // is 16 bits wide: a text that would push them past block 65535 sends
    // them in front of it.
    uint64_t before_streams = DivUp(text_.size(), bs_) + 2 * static_cast<uint64_t>(list_blocks_) + 16;
    if (L_.index.every) before_streams = before_streams * L_.index.every / (L_.index.every - 1 - L_.index.gap);
    // Switches at 60000, which leaves a margin below the 16-bit limit because the count is an
    // estimate. Interleaved lists always take this path, as the text then ends the layout.
    const bool streams_first = interleaved || before_streams + L_.index.at.size() > 60000;
    uint32_t first_data = plan_.directory_blocks();

    DynamicBody dynamic;
    if (objects_) {
        // Supplies the body of the object list once its position is known, since the embedded
        // containers depend on it. Other records get an empty result.
        dynamic = [this](size_t index, uint32_t body_at) -> std::optional<Bytes> {
            if (index >= styles_->records().size() || styles_->records()[index].tag != kTagObjectList) return Bytes{};
            return objects_->Place(body_at, model_, report_.object_offsets);
        };
    }
    auto place_streams = [&](uint32_t from) {
        uint32_t next = from;
        if (settings_) {
            // Each stream starts behind the last used block, so the style stream never fills holes
            // in front of the settings.
            settings_block_ = PlaceStream(*settings_, next, kSettingsFiller, &settings_placed_, nullptr);
            next = plan_.last_used() + 1;
        }
        if (styles_) {
            report_.object_offsets.clear();
            styles_block_ = PlaceStream(*styles_, next, kStyleFiller, &styles_placed_, dynamic);
            next = plan_.last_used() + 1;
        }
        return next;
    };

    uint32_t next = first_data;
    // The header names the continuation part's block in 16 bits: in a
    // document that grows past that, it goes in front of everything.
    const bool continuation_first = L_.continued_directory && before_streams + L_.index.at.size() > 60000;
    auto place_continuation = [&](uint32_t from) {
        const uint32_t c = plan_.NextFreeRun(from, plan_.directory_blocks());
        for (uint32_t i = 0; i < plan_.directory_blocks(); ++i) plan_.Take(c + i, BlockUse::kContinuation);
        report_.continuation_block = c;
        return c + plan_.directory_blocks();
    };
    if (continuation_first) next = place_continuation(next);
    if (streams_first) next = place_streams(next);
    // An explicit start block is a lower limit: the text goes to the first free block from there
    // on.
    uint32_t text_start = plan_.NextFree(L_.text_start_block ? *L_.text_start_block : std::max<uint32_t>(next, 1));
    if (interleaved) {
        PlaceTextInterleaved(text_start);
    } else {
        PlaceTextAfter(text_start);
        PlaceListsAfterText();
    }
    // Has to follow the lists, whose blocks must already be counted in last_used.
    if (!streams_first) place_streams(plan_.last_used() + 1);
    if (L_.continued_directory && !continuation_first) place_continuation(plan_.last_used() + 1);
    if (L_.version == 2) {
        for (uint32_t t : report_.text_blocks)
            if (t >= 0xFFFE) throw WriterError("a version 2 text cannot reach block 65534 (16-bit index records)");
    }

    // Directory entries, in the order documents saved by the word processor use.
    std::vector<DirEntryOut> entries;
    const Hostile& hostile = L_.hostile;
    entries.push_back({2, 2, report_.text_blocks.front(),
                       hostile.text_length_field ? *hostile.text_length_field : static_cast<uint32_t>(text_.size())});
    uint32_t list_len = static_cast<uint32_t>(4 + 4 * runs_.size());
    entries.push_back({3, 1, report_.attr_blocks.front(), list_len});
    entries.push_back({15, 1, report_.run_blocks.front(), list_len});
    if (settings_) {
        uint32_t len = settings_->length_field() ? *settings_->length_field()
                                                 : static_cast<uint32_t>(settings_placed_.bytes.size());
        entries.push_back({0, 1, settings_block_, len});
    }
    if (styles_) {
        uint32_t len =
            styles_->length_field() ? *styles_->length_field() : static_cast<uint32_t>(styles_placed_.bytes.size());
        entries.push_back({16, 1, styles_block_, len});
    }
    // Entries up to here were generated from the layout. The extra ones added next keep their
    // block numbers and their directory part as given.
    size_t generated = entries.size();
    // The first directory part names streams by blocks of the block-aware
    // read (the main document's index blocks not counted); the lists, the
    // continuation part and the index records count every block.
    for (const ExtraEntry& e : hostile.extra_entries)
        entries.push_back({e.type, 1, e.start_block, e.length, e.in_continuation, e.id, e.attribute});
    if (L_.continued_directory) {
        // By default the first part gets the larger half: of 5 entries, 3 stay and 2 move to the
        // continuation. The next line makes sure that at least one moves.
        size_t first = L_.first_part_entries ? L_.first_part_entries : (generated + 1) / 2;
        if (first >= generated) first = generated - 1;
        for (size_t i = first; i < generated; ++i) entries[i].continuation = true;
    }
    size_t in_first = 0, in_cont = 0;
    for (const DirEntryOut& e : entries) (e.continuation ? in_cont : in_first)++;
    if (in_first > L_.dir_count || in_cont > L_.dir_count)
        throw WriterError("more directory entries than the directory count allows");
    // Records the placement in plan numbers and has to run before the loop below, which changes
    // the start blocks to the reader's count.
    for (size_t i = 0; i < entries.size(); ++i) {
        StreamPlacement sp{entries[i].type, entries[i].start, entries[i].length, Abs(BlockPos(entries[i].start))};
        report_.streams.push_back(sp);
    }
    // With block 3 foreign, a stream at block 7 is named as 6. Types 3 and 15 are the two lists
    // and keep their plan number.
    for (size_t i = 0; i < generated; ++i)
        if (!entries[i].continuation && entries[i].type != 3 && entries[i].type != 15)
            entries[i].start -= plan_.ForeignBefore(entries[i].start);

    // Contents.
    uint32_t file_last = plan_.last_used();
    std::vector<uint32_t> idx = plan_.IndexBlocks(file_last);
    // An explicit index block may lie behind all data; the file then extends to it and its gap.
    if (!idx.empty()) file_last = std::max(file_last, idx.back() + plan_.gap());
    EnsureSize(BlockPos(file_last + 1));
    for (size_t i = 0; i < report_.text_blocks.size(); ++i) {
        // The last block is usually filled only in part, and its rest keeps the zeros from
        // EnsureSize.
        size_t from = i * bs_, n = std::min<size_t>(bs_, text_.size() - from);
        std::memcpy(file_.data() + BlockPos(report_.text_blocks[i]), text_.data() + from, n);
    }
    Bytes values = EncodeList(runs_, true), lengths = EncodeList(runs_, false);
    for (size_t i = 0; i < report_.attr_blocks.size(); ++i) {
        size_t from = i * bs_;
        if (from < values.size())
            std::memcpy(file_.data() + BlockPos(report_.attr_blocks[i]), values.data() + from,
                        std::min<size_t>(bs_, values.size() - from));
        if (from < lengths.size())
            std::memcpy(file_.data() + BlockPos(report_.run_blocks[i]), lengths.data() + from,
                        std::min<size_t>(bs_, lengths.size() - from));
    }
    if (settings_) WriteStream(settings_placed_);
    if (styles_) WriteStream(styles_placed_);
    WriteDirectory(entries);

    // The index chain and its chain tables.
    uint32_t last_run_end = file_last + kWindowBytes / bs_ + 4;
    last_run_end = std::max<uint32_t>(last_run_end, L_.version == 2 ? 120 : 56);
    if (L_.version == 2) last_run_end = std::min<uint32_t>(last_run_end, 0xFFFE);
    IndexChain chain(L_.version, bs_, idx, L_.index.gap, last_run_end);
    // Differs from chain only for embedded containers: their index records follow their own
    // version, their chain tables that of the main document.
    IndexChain tables(ctx_.embedded ? ctx_.chain_version : L_.version, bs_, idx, L_.index.gap, last_run_end);
    std::vector<uint32_t> holes_before;
    for (uint32_t x : idx) holes_before.push_back(plan_.ForeignRunBefore(x));
    chain.SetHolesBefore(holes_before);
    tables.SetHolesBefore(holes_before);
    std::map<size_t, std::vector<ChainTriple>> by_record;
    for (const ChainTriple& t : triples_) by_record[chain.RecordFor(t.key)].push_back(t);
    // Record and table share 512 bytes, so the table gets what the record leaves.
    const uint32_t capacity = 512 - chain.record_size();
    for (size_t r = 0; r < chain.record_count(); ++r) {
        Bytes rec = chain.Encode(r, {}, {}, 512, hostile.loop_index_chain, false);
        // Encode yields a record with its table behind it. The record is kept from this chain and
        // the table from the other, whose own record is cut off below.
        rec.resize(chain.record_size());
        // Like the word processor, the root table also lists the settings
        // stream's further blocks behind its terminator.
        std::vector<uint32_t> tail;
        if (r == 0 && settings_) {
            // Two terminators, then the stream's blocks after its first one, leaving out reserved
            // blocks and stopping at 40 values in all.
            tail = {tables.terminator(), tables.terminator()};
            uint32_t last = StreamBlocksEnd(settings_placed_.end);
            for (uint32_t b = settings_block_ + 1; b <= last && tail.size() < 40; ++b)
                if (!plan_.Reserved(b)) tail.push_back(b);
        }
        Bytes table = tables.Encode(r, by_record[r], tail, capacity, false, hostile.unterminated_chain_tables);
        table.erase(table.begin(), table.begin() + tables.record_size());
        if (table.size() > capacity) throw WriterError("too many list pairs behind one index block");
        // The root record lies inside the header at byte 256; record r sits at the start of index
        // block r - 1 of the sorted list.
        uint32_t pos = r == 0 ? 256 : BlockPos(idx[r - 1]);
        SetBytes(file_, pos, rec);
        SetBytes(file_, pos + chain.record_size(), table);
    }
    report_.index_blocks = idx;
    report_.skip_list = chain.SkipList(kBlockBase);
    if (hostile.loop_index_chain && idx.empty()) throw WriterError("a looping index chain needs an index block");
    WriteHeader(report_.continuation_block ? *report_.continuation_block : 0xFFFF);
    report_.block_count = file_last + 1;

    for (const Patch& patch : hostile.patches) SetBytes(file_, patch.offset, patch.bytes);
    // Can only shorten the file; a limit beyond its end changes nothing.
    if (hostile.truncate_to && *hostile.truncate_to < file_.size()) file_.resize(*hostile.truncate_to);

    // Placed inside its main document, the container is read around the
    // main index blocks: leave them out.
    if (ctx_.embedded && ctx_.main_model && !hostile.truncate_to) {
        Bytes logical;
        logical.reserve(file_.size());
        // Copies the first 1536 bytes in one step and then goes block by block, dropping the
        // foreign ones: with block 3 foreign, blocks 0, 1, 2 and 4 end up next to each other.
        // Offsets in the report still refer to the image before this step.
        for (size_t at = 0; at < file_.size();) {
            bool skip = at >= kBlockBase && (at - kBlockBase) % bs_ == 0 &&
                        plan_.IsForeign(static_cast<uint32_t>((at - kBlockBase) / bs_));
            size_t n = at < kBlockBase ? kBlockBase : bs_;
            n = std::min(n, file_.size() - at);
            if (!skip)
                logical.insert(logical.end(), file_.begin() + static_cast<std::ptrdiff_t>(at),
                               file_.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        }
        file_ = std::move(logical);
    }
    Built built;
    built.bytes = std::move(file_);
    built.report = std::move(report_);
    return built;
}

}  // namespace

}  // namespace ich6::writer
