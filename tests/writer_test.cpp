// The document writer against the reading rules. A small reference reader
// written here (independent of the filter) reads what the writer made the
// way the filter's container reads it: header, directory with its
// continuation block, the skip list from the index chain, the record walks
// with their skip adjustments, and the text area window by window with the
// attribute lists followed as the interpreter consumes the text. Then the
// whole filter reads the same documents, and the real documents saved by
// the word processor are compared with the writer's default layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>
#include <filesystem>
#include <vector>

#include "hostkit/driver.h"
#include "hostkit/streams.h"
#include "support/linked_filter.h"
#include "support/recorder.h"
#include "writer/document.h"
#include "writer/random_document.h"
#include "writer/reading_rules.h"
#include "writer/recipe.h"
#include "writer/shift_jis.h"

namespace ich6 {
namespace {

namespace w = writer;
using w::Bytes;

// Stands for "no list block" in the reader's attribute and run chains. It is also the value that
// ends the index chain in version 3, so it cannot be a real block number there.
constexpr uint32_t kNone = 0xFFFFFFFF;

// Little-endian read that yields 0 when the two bytes do not lie wholly inside the buffer. Short
// reads from a cut file therefore turn into zeros here instead of reading out of bounds.
uint16_t U16(const Bytes& b, size_t at) {
    return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : 0;
}
uint32_t U32(const Bytes& b, size_t at) {
    // The top byte is widened before the shift: as an int, a byte of 0x80 or more shifted by 24
    // would run into the sign bit.
    return at + 4 <= b.size() ? static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                                      static_cast<uint32_t>(b[at + 3]) << 24)
                              : 0;
}

// The document built, or nothing with the writer's complaint recorded as a
// failure, for tables of cases that go on with the next case.
std::optional<w::Built> BuildOrFail(const w::Document& doc) {
    // ADD_FAILURE does not leave the test, so callers in a loop test the result and continue. An
    // unexpected exception of another type still ends the test.
    try {
        return doc.Build();
    } catch (const w::WriterError& e) {
        ADD_FAILURE() << e.what();
        return std::nullopt;
    }
}

// ---- the reference reader ---------------------------------------------------

struct RefEntry {
    uint16_t id, type;
    // start counts blocks, length counts bytes, and abs is the file offset worked out from start.
    // The base for abs depends on which part of the directory held the entry, so use abs for
    // seeking and not start * block size.
    uint32_t start, length, abs;
};

// Call Open first, then Section, then Walk or ReadText. Open fills the header fields and the
// directory; Section fills the skip list, and until it has run ReadBlocks steps over nothing. One
// stream position is shared by all the methods, so a helper that loads an index record or a list
// block moves it, and callers seek again before they go on. Expectations inside the reader are
// reported as failures of the running test.
class RefReader {
public:
    explicit RefReader(const Bytes& file) : f_(file) {}
    RefReader(Bytes&&) = delete;  // keeps a reference: the bytes must outlive it

    // -- the host stream
    void Seek(uint32_t p) { pos_ = p; }
    uint32_t Tell() const { return pos_; }
    // Copies what is there and returns the count, which is 0 at or beyond the end. The position
    // moves by that count, so Tell after a short read is the end of the file.
    uint32_t Plain(uint8_t* dst, uint32_t n) {
        uint32_t got = pos_ < f_.size() ? static_cast<uint32_t>(std::min<uint64_t>(n, f_.size() - pos_)) : 0;
        if (got) std::memcpy(dst, f_.data() + pos_, got);
        pos_ += got;
        return got;
    }

    // -- block-aware read: steps over skip-listed file blocks after the
    // first, comparing block numbers in 16 bits.
    Bytes ReadBlocks(uint32_t n) {
        // Bytes are collected here and the result is cut to what really arrived, so a caller sees
        // a short read as a short vector.
        Bytes out(n, 0);
        uint32_t done = 0;
        // At offset 0 no block arithmetic is done. That is what lets Open read the header while
        // bs_ is still 0; elsewhere a block size of 0 yields an empty result.
        if (pos_ == 0) {
            done = Plain(out.data(), n & 0xFFFF);
        } else if (bs_ != 0) {
            // Block numbers here count from the start of the file, not from block_base_. That is
            // why Section adds a base to the numbers it puts in the skip list.
            uint32_t k = pos_ / bs_;
            // The number of the next block wraps at 16 bits, so from block 65535 on next is
            // smaller than pos_ and the test below goes to the other branch. The 16-bit difference
            // there still gives the distance to the end of the block.
            uint32_t next = static_cast<uint32_t>(static_cast<uint16_t>(k + 1)) * bs_;
            if (next > pos_ + n) {
                done = Plain(out.data(), n & 0xFFFF);
            } else {
                // Reads up to the end of the current block. With 512-byte blocks, position 700 and
                // a request of 1000, next is 1024 and first is 324; the other 676 bytes come from
                // the loop. The block the read starts in is not looked up in the skip list.
                uint32_t first = static_cast<uint16_t>(next - pos_);
                EXPECT_LE(first, n) << "a block-aware read past its request";
                first = std::min(first, n);
                done = Plain(out.data(), first);
                uint32_t cur = pos_;
                // first follows done through the loop, so the two differ only when the very first
                // piece came up short. In that case the file has ended and no further block is
                // tried.
                while (done < n && done == first) {
                    ++k;
                    // A listed block moves the position on by one block without using up any of
                    // the request. Since the loop ends as soon as the request is filled, a read
                    // that ends exactly on a block boundary stays there even when the next block
                    // is listed.
                    if (Listed16(k)) {
                        cur += bs_;
                        continue;
                    }
                    Seek(cur);
                    uint32_t got = Plain(out.data() + done, std::min(bs_, n - done));
                    // End of the file: without this the loop would go round for ever on a request
                    // that cannot be filled.
                    if (got == 0) break;
                    done += got;
                    first += got;
                    cur = Tell();
                }
                Seek(cur);
            }
        }
        out.resize(done);
        return out;
    }

    // Answers how many bytes of listed blocks lie inside a span that holds `length` bytes of data
    // from `start`, which is what must be added to step over it. The skip list has to be in
    // ascending order.
    uint32_t SkipAdjust(uint32_t start, uint32_t length) {
        if (skip_.empty()) return 0;
        // Reset for each span, so after a walk hole_count() describes the last record walked. With
        // an empty skip list the early return leaves it at its initial 0.
        hole_count_ = 0;
        uint32_t end = start + length;
        if (end < skip_[0] * bs_) return 0;
        size_t j = 0;
        while (j < skip_.size() && skip_[j] * bs_ < start) ++j;
        if (j == skip_.size() || end <= skip_[j] * bs_) return 0;
        // Every hole pushes the end of the span further, which can bring in the next one. With
        // 512-byte blocks, blocks 4 and 6 listed, start 1800 and length 1200, the end is 3000:
        // block 4 at 2048 is inside, the end moves to 3512, and now block 6 at 3072 is inside as
        // well, so the result is 1024.
        uint32_t holes = 1, extra = bs_;
        for (size_t i = j + 1; i < skip_.size() && skip_[i] * bs_ < end + extra; ++i) ++holes, extra += bs_;
        hole_count_ = holes;
        return extra;  // in 32 bits: a span may hold more than 64 KiB of index blocks
    }

    // -- open: header and directory
    void Open() {
        // The header must come first, since every later offset is built from its fields. The skip
        // list is still empty here, so the directory is read without stepping over anything.
        Seek(0);
        header_ = ReadBlocks(256);
        version_ = U16(header_, 0x12);
        data_offset_ = U16(header_, 0xE2);
        dir_count_ = U16(header_, 0xE4);
        bs_ = U16(header_, 0xE8);
        cont_ = U16(header_, 0xEA);
        Seek(0);
        // The bytes are thrown away; the read is made for the position it leaves, which becomes
        // block_base_. That is 1536 for a file of at least that length and the file's size for a
        // shorter one.
        ReadBlocks(1536);
        block_base_ = Tell();
        // The size is cut to 16 bits, so a count of 1024 entries gives 65536 and hence a read of 0
        // bytes, while 1023 entries still give 65472.
        Bytes dir = ReadBlocks(static_cast<uint16_t>(dir_count_ * 64));
        ParseDirectory(dir, true);
        // 0xFFFF says that the directory has no second part. Any other value is a block number
        // counted from block_base_.
        if (cont_ != 0xFFFF) {
            Seek(cont_ * bs_ + block_base_);
            ParseDirectory(ReadBlocks(static_cast<uint16_t>(dir_count_ * 64)), false);
        }
    }

    void ParseDirectory(const Bytes& dir, bool first_part) {
        // Stops at whichever comes first: the header's count, the end of the bytes that arrived,
        // or an entry whose id is 0xFFFF.
        for (uint32_t i = 0; i < dir_count_ && 64 * i + 64 <= dir.size(); ++i) {
            size_t e = 64 * i;
            if (U16(dir, e) == 0xFFFF) break;
            // The length sits at offset 12 of the entry in version 2 and at 16 otherwise; the
            // other fields are in the same place in both.
            RefEntry r{U16(dir, e), U16(dir, e + 2), U32(dir, e + 8), U32(dir, e + (version_ == 2 ? 12 : 16)), 0};
            // Entries of the first part count their start from block_base_, those of the
            // continuation from the header's data offset. The two agree only when the header gives
            // the same value as the first 1536 bytes.
            r.abs = first_part ? r.start * bs_ + block_base_ : data_offset_ + r.start * bs_;
            entries_.push_back(r);
        }
    }

    // Returns the first entry of that type, or null. The pointer goes into entries_, so it must
    // not be kept across another Open.
    const RefEntry* Find(uint16_t type) const {
        for (const RefEntry& e : entries_)
            if (e.type == type) return &e;
        return nullptr;
    }

    // -- the index chain and the skip list the section start builds
    void ReadIndexRecord() {
        // A record is eight values, 16 bits wide in version 2 and 32 bits otherwise. The first two
        // are the first and last block it covers, the third is the block of the next index record
        // or the terminator. A short read leaves zeros, not a terminator.
        Bytes r = ReadBlocks(version_ == 2 ? 16 : 32);
        for (int i = 0; i < 8; ++i) pairs_[i] = version_ == 2 ? U16(r, 2 * i) : U32(r, 4 * i);
        cursor_ = 0;
    }
    uint32_t Terminator() const { return version_ == 2 ? 0xFFFF : 0xFFFFFFFF; }

    // Returns false when the chain does not end within `limit` records.
    bool Section(int limit = 100000) {
        // The root record lies at a fixed offset, ahead of the block area; the others are reached
        // through their block number.
        Seek(256);
        ReadIndexRecord();
        int n = 0;
        while (pairs_[2] != Terminator()) {
            // A chain that loops back never shows a terminator, so the count of steps is what ends
            // the walk.
            if (++n > limit) return false;
            // Saved before the next record overwrites pairs_, because the gap between the old
            // range's last block and the new range's first block is what has to be skipped.
            uint32_t last = pairs_[1];
            Seek(pairs_[2] * bs_ + block_base_);
            ReadIndexRecord();
            // Converts numbers counted from block_base_ to the file block numbers ReadBlocks
            // compares. With 512-byte blocks the base is 1536 / 512 = 3, so block 5 is listed as
            // 8. With 1024 it rounds down to 1, so the listed span begins 512 bytes before the
            // block's own offset; the layout has to be judged by the listed span.
            uint32_t base = static_cast<uint16_t>(block_base_ / bs_);
            // Lists the blocks strictly between the two ranges. Ranges that touch add nothing.
            for (uint32_t b = last + 1; b < pairs_[0]; ++b) skip_.push_back(b + base);
        }
        return true;
    }

    // -- a record stream walked the way the header/footer pass walks it:
    // header read, skip adjustment of the record's span, body read; and
    // checked against the step-over arithmetic of the other walks.
    struct Rec {
        // The tag as read from the record's first two bytes; body leaves out the six header bytes
        // that the stored length includes.
        uint16_t tag;
        Bytes body;
    };
    std::vector<Rec> Walk(uint16_t type) {
        std::vector<Rec> out;
        const RefEntry* e = Find(type);
        if (!e) return out;
        Seek(e->abs);
        // The four bytes at the head of the stream are part of the entry's length, which is why
        // remaining starts at length - 4. The position check below fails if a listed block were to
        // cut into this header.
        Bytes head = ReadBlocks(4);
        EXPECT_EQ(U32(head, 0), e->length) << "the stream header repeats its length";
        EXPECT_EQ(Tell(), e->abs + 4);
        uint32_t remaining = e->length - 4;
        for (int guard = 0; remaining > 0 && guard < 100000; ++guard) {
            uint32_t p0 = Tell();
            Bytes h = ReadBlocks(6);
            uint32_t p1 = Tell();
            uint16_t tag = U16(h, 0);
            uint32_t len = U32(h, 2);
            // A length under 6 would make len - 6 wrap to a huge request, and one beyond the rest
            // would make remaining wrap. Either ends the walk with a failure.
            if (len < 6 || len > remaining) {
                ADD_FAILURE() << "record length " << len << " at " << p0;
                break;
            }
            // The span is measured from the record's header, not from its body, so a hole that
            // lies between the two is counted too. The expectation below then compares two
            // independent results: where the block-aware read stopped and where the arithmetic
            // says the record ends.
            uint32_t adj = SkipAdjust(p0, len);
            Seek(p1);
            Bytes body = ReadBlocks(len - 6);
            EXPECT_EQ(Tell(), p1 + len - 6 + adj) << "stepping over tag " << std::hex << tag << " lands elsewhere";
            out.push_back({tag, body});
            remaining -= len;
        }
        return out;
    }

    // -- the text area
    struct TextRead {
        Bytes text;                         // the text stream as the windows delivered it
        std::vector<w::AttributeRun> runs;  // runs as the lists gave them to the interpreter
    };
    // Plays the window reader and the interpreter against each other: windows append text, and
    // units that are complete use up run lengths, which in turn makes the lists move on to their
    // next blocks. The units are needed for that second half; with an empty list the text is still
    // delivered but only the first run is taken.
    TextRead ReadText(const std::vector<w::Unit>& units) {
        TextRead out;
        const RefEntry* t = Find(2);
        if (!t) return out;
        const uint32_t text_length = t->length;
        LocateText();
        // Run state as the interpreter keeps it.
        uint32_t run_offset = 0;
        uint32_t run_limit = RunLength();
        uint32_t value = AttrValue();
        out.runs.push_back({value, run_limit});
        auto next_run = [&]() {
            // Run lengths and attribute values are parallel lists of 32-bit entries, so both
            // indexes move together. When the run block is used up, AdvanceChains must load the
            // next pair before the new entry is read.
            run_index_ += 4;
            attr_index_ += 4;
            if (static_cast<int32_t>(run_fill_) - static_cast<int32_t>(run_index_) <= 0) AdvanceChains();
            uint32_t len = RunLength();
            out.runs.push_back({AttrValue(), len});
            run_offset = 0;
            return len;
        };
        size_t u = 0;
        for (int windows = 0; out.text.size() < text_length && windows < 1 << 20; ++windows) {
            // Needed before every window, as taking runs in the previous round may have loaded
            // list blocks and moved the shared position.
            Seek(window_pos_);
            Bytes win = ReadTextWindow();
            // A window may deliver nothing at all when its blocks are all index or list blocks, so
            // the loop is bounded by a count of windows and not by progress.
            out.text.insert(out.text.end(), win.begin(), win.end());
            // Interpret every unit now wholly delivered.
            while (u < units.size() && units[u].offset + 4 + units[u].length <= out.text.size() &&
                   units[u].offset + 4 < text_length) {
                uint32_t l = units[u].length;
                // The next run is fetched when a further unit needs it and not when the current
                // one fills up, so a text that ends exactly with a run does not look beyond the
                // last list entry.
                if (run_limit <= run_offset) run_limit = next_run();
                if (run_offset + l <= run_limit) {
                    run_offset += l;
                } else {
                    // The unit reaches past its run. With a limit of 10, an offset of 8 and a unit
                    // of 5 bytes, the excess is 3, and runs are taken until their lengths add up
                    // to at least that. The bound on the count stops a list that yields nothing
                    // but zero lengths.
                    uint32_t excess = run_offset + l - run_limit, s = 0;
                    for (int g = 0; s < excess && g < 1 << 20; ++g) s += next_run();
                    run_limit = run_limit - run_offset + s;
                    run_offset = l;
                }
                ++u;
            }
        }
        // Windows bring whole blocks, so the last one usually carries bytes behind the end of the
        // stream.
        if (out.text.size() > text_length) out.text.resize(text_length);
        // Entries of length 0 cover no text. They are taken out so that the result can be compared
        // with the writer's list of runs.
        out.runs.erase(
            std::remove_if(out.runs.begin(), out.runs.end(), [](const w::AttributeRun& r) { return r.length == 0; }),
            out.runs.end());
        return out;
    }

    const std::vector<uint32_t>& skip() const { return skip_; }
    const std::vector<RefEntry>& entries() const { return entries_; }
    const Bytes& header() const { return header_; }
    uint32_t hole_count() const { return hole_count_; }

private:
    // Compares the low 16 bits alone, so a listed block 65540 also hides block 4, and the other
    // way round.
    bool Listed16(uint32_t k) const {
        for (uint32_t s : skip_)
            if (static_cast<uint16_t>(s) == static_cast<uint16_t>(k)) return true;
        return false;
    }

    uint32_t RunLength() const { return U32(run_buf_, run_index_); }
    uint32_t AttrValue() const { return U32(attr_buf_, attr_index_); }

    // Fetches the first block of a list, with its number counted from block_base_. A short block
    // is filled up with zeros, so entries behind the end of the file read as 0.
    Bytes LoadBlock(uint32_t b) {
        Seek(b * bs_ + block_base_);
        Bytes blk = ReadBlocks(bs_);
        blk.resize(bs_, 0);
        return blk;
    }

    // Sets up everything ReadTextWindow and AdvanceChains go on with: the index record and chain
    // table for the text's first block, the window position and the first block of both lists. The
    // caller must already have checked that a text stream exists.
    void LocateText() {
        const RefEntry* run = Find(15);
        const RefEntry* attr = Find(3);
        run_next_ = run ? run->start : kNone;
        attr_next_ = attr ? attr->start : kNone;
        const RefEntry* t = Find(2);
        // Blocks the text fills, rounded up: 1300 bytes in 512-byte blocks give 3. An attribute
        // list that claims to start below that number is looked for at that number instead, which
        // a layout with lists inside the text has to allow for.
        uint32_t c = (t->length + bs_ - 1) / bs_;
        if (attr && c > attr_next_) attr_next_ = c;
        Seek(256);
        ReadIndexRecord();
        chain_pos_ = Tell();
        window_pos_ = t->abs;
        // The text's first block, counted from block_base_ and cut to 16 bits. At block 1 the root
        // record is taken as it is.
        uint32_t tb = static_cast<uint16_t>((t->abs - block_base_) / bs_);
        if (tb != 1) {
            // Goes along the chain while both the current range and the next index block lie
            // before the text. A terminator is larger than any 16-bit block number short of
            // 0xFFFF, so the end of the chain also stops the loop.
            for (int g = 0; pairs_[0] < tb && pairs_[2] < tb && g < 100000; ++g) {
                Seek(data_offset_ + pairs_[2] * bs_);
                ReadIndexRecord();
                // The chain table follows directly behind the index record, so the position after
                // reading the record is where ChainLookup starts.
                chain_pos_ = Tell();
            }
        }
        if (attr_next_ != kNone) {
            AddOnce(attr_visited_, attr_next_);
            attr_buf_ = LoadBlock(attr_next_);
            attr_fill_ = bs_;
            // Skips the four header bytes of the list's stream. Later blocks of the list have no
            // such header and start at index 0.
            attr_index_ = 4;
            attr_block_ = attr_next_;
        }
        if (run_next_ != kNone) {
            AddOnce(run_visited_, run_next_);
            run_buf_ = LoadBlock(run_next_);
            run_fill_ = bs_;
            run_index_ = 4;
            run_block_ = run_next_;
        }
    }

    // Keeps the order of first arrival and no duplicates. AdvanceChains relies on both: the
    // element behind a block is taken as the block that follows it in the list.
    static void AddOnce(std::vector<uint32_t>& list, uint32_t v) {
        if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
    }

    // Searches the chain table for a key followed by two values, the next attribute block and the
    // next run block. If it is not found before the terminator, both become 0xFFFF and chain_pos_
    // stays where it was.
    void ChainLookup(uint32_t key, uint32_t* a, uint32_t* r) {
        uint8_t buf[512] = {};
        // An ordinary read without block skipping, into a buffer that is zeroed so that a table
        // cut off by the end of the file reads as zeros.
        Seek(chain_pos_);
        Plain(buf, 512);
        const uint32_t width = version_ == 2 ? 2 : 4, count = 512 / width;
        auto entry = [&](uint32_t i) -> uint32_t {
            return width == 2 ? static_cast<uint32_t>(buf[2 * i] | buf[2 * i + 1] << 8)
                              : static_cast<uint32_t>(buf[4 * i] | buf[4 * i + 1] << 8 | buf[4 * i + 2] << 16 |
                                                      static_cast<uint32_t>(buf[4 * i + 3]) << 24);
        };
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t v = entry(i);
            if (v == Terminator()) break;
            // The second condition keeps the two values inside the table when the key turns up in
            // its last two places.
            if (v == key && i + 2 < count) {
                *a = entry(i + 1);
                *r = entry(i + 2);
                // The next search begins behind this triple, so an entry is not found twice. In
                // version 2, a key at index 3 moves the position by (3 + 3) * 2 = 12 bytes.
                chain_pos_ += (i + 3) * width;
                return;
            }
        }
        *a = *r = 0xFFFF;
    }

    // Tells whether a block belongs to the lists and must be left out of the text. It also changes
    // state: it records the list blocks met and looks up the next pair, so the window reader has
    // to ask about blocks in ascending order.
    bool IsChainBlock(uint32_t b) {
        auto in = [](const std::vector<uint32_t>& l, uint32_t v) {
            return std::find(l.begin(), l.end(), v) != l.end();
        };
        if (in(attr_visited_, b) || in(run_visited_, b)) return true;
        // Blocks before the next attribute block are text. The run block is expected behind the
        // attribute block, so it needs no test of its own here.
        if (b < attr_next_) return false;
        if (b == attr_next_) {
            attr_fill_ += bs_;
            AddOnce(attr_visited_, b);
            return true;
        }
        if (b == run_next_) {
            AddOnce(run_visited_, b);
            return true;
        }
        // The block behind the run block is text again, hence the false at the end. It is also the
        // key under which the chain table holds the next pair, and noting that pair here is what
        // lets the following windows leave it out.
        if (b == run_next_ + 1) {
            ChainLookup(b, &attr_next_, &run_next_);
            AddOnce(attr_visited_, attr_next_);
            AddOnce(run_visited_, run_next_);
        }
        return false;
    }

    // Delivers the text among the next 2048 bytes of file. Blocks that are left out still use up
    // budget, so the result may be shorter or empty.
    Bytes ReadTextWindow() {
        Bytes out;
        window_pos_ = Tell();
        // The budget is unsigned and goes down by whole blocks, so the block size must divide
        // 2048, as 512, 1024 and 2048 do; otherwise it would pass 0 and wrap.
        for (uint32_t budget = 2048; budget > 0; budget -= bs_) {
            uint32_t b = (window_pos_ - block_base_) / bs_;
            bool read = true;
            uint32_t p = cursor_;
            // Outside the current record's range there are three cases: the next index block,
            // whose record takes over and which is no text itself; a block in the second pair's
            // range, which is read; and a gap, which is left out.
            if (b < pairs_[2 * p] || b > pairs_[2 * p + 1]) {
                if (p < 3 && b == pairs_[2 * p + 2]) {
                    Seek(data_offset_ + b * bs_);
                    ReadIndexRecord();
                    chain_pos_ = Tell();
                    read = false;
                } else if (p >= 3 || b < pairs_[2 * p + 2] || b > pairs_[2 * p + 3]) {
                    read = false;
                }
            }
            // The order matters: an index or gap block must not reach IsChainBlock, since that
            // call would change the state of the lists.
            if (read && IsChainBlock(b)) read = false;
            if (read) {
                size_t at = out.size();
                // Room for a whole block is made first, so a block cut short by the end of the
                // file is delivered with zeros behind it. The seek below is needed because reading
                // an index record or chain table has moved the position.
                out.resize(at + bs_, 0);
                Seek(window_pos_);
                Plain(out.data() + at, bs_);
            }
            window_pos_ += bs_;
        }
        return out;
    }

    // Loads the next block of both lists, but only once the run block has been used up exactly. It
    // asks first whether the window reader has already come across the following blocks and works
    // them out itself if not.
    void AdvanceChains() {
        if (run_fill_ != 0 && run_fill_ != run_index_) return;
        auto successor = [](const std::vector<uint32_t>& l, uint32_t v) -> std::optional<uint32_t> {
            auto it = std::find(l.begin(), l.end(), v);
            // The marker kNone in the list counts as no successor, like the end of the list.
            if (it == l.end() || it + 1 == l.end() || *(it + 1) == kNone) return std::nullopt;
            return *(it + 1);
        };
        if (auto next = successor(attr_visited_, attr_block_)) {
            attr_block_ = *next;
            auto r = successor(run_visited_, run_block_);
            run_block_ = r ? *r : kNone;
        } else {
            // Blocks that are not direct neighbours are taken as two separate stretches, so each
            // moves by one: attributes at 10 and runs at 14 go to 11 and 15. Neighbours alternate:
            // in version 3 the pair 10 and 11 is followed by 12 and 13, while version 2 asks the
            // chain table.
            if (run_block_ - attr_block_ != 1) {
                ++attr_block_;
                ++run_block_;
            } else if (version_ == 3) {
                attr_block_ += 2;
                run_block_ += 2;
            } else {
                ChainLookup(attr_block_ + 1, &attr_block_, &run_block_);
            }
            // Recorded so that a window which comes to these blocks later leaves them out of the
            // text.
            AddOnce(attr_visited_, attr_block_);
            AddOnce(run_visited_, run_block_);
        }
        // From the second block on, the lists are read without block skipping and from the
        // header's data offset, unlike the first block in LoadBlock.
        Seek(attr_block_ * bs_ + data_offset_);
        attr_buf_.assign(bs_, 0);
        Plain(attr_buf_.data(), bs_);
        attr_fill_ = bs_;
        Seek(run_block_ * bs_ + data_offset_);
        run_buf_.assign(bs_, 0);
        Plain(run_buf_.data(), bs_);
        run_fill_ = bs_;
        // Both indexes restart together. They had moved in step since index 4 of the first block,
        // so one comparison serves for the two.
        if (run_index_ == bs_) run_index_ = attr_index_ = 0;
    }

    // A reference, not a copy; the deleted constructor above turns a temporary into a compile
    // error.
    const Bytes& f_;
    uint32_t pos_ = 0;
    Bytes header_;
    uint16_t version_ = 0, data_offset_ = 0, dir_count_ = 0, cont_ = 0;
    uint32_t bs_ = 0, block_base_ = 0;
    std::vector<RefEntry> entries_;
    std::vector<uint32_t> skip_;
    uint32_t hole_count_ = 0;
    // The index record in force. Both Section and the text reading overwrite it, and LocateText
    // starts again from the root record, so the text can be read after the skip list has been
    // built.
    uint32_t pairs_[8] = {};
    uint32_t cursor_ = 0;
    uint32_t chain_pos_ = 0, window_pos_ = 0;
    uint32_t attr_next_ = kNone, run_next_ = kNone, attr_block_ = 0, run_block_ = 0;
    uint32_t attr_index_ = 0, run_index_ = 0, attr_fill_ = 0, run_fill_ = 0;
    Bytes attr_buf_, run_buf_;
    // List blocks in the order they became known, whether through the windows or through
    // AdvanceChains.
    std::vector<uint32_t> attr_visited_, run_visited_;
};

// Everything the reference reader can check about one built document.
void ExpectReadsBack(const w::Document& doc, const w::Built& b) {
    // Open and Section come first because every later check depends on the directory and the skip
    // list. A failed ASSERT leaves this function alone, so a caller that loops over layouts goes
    // on with its next case.
    RefReader r(b.bytes);
    r.Open();
    ASSERT_TRUE(r.Section()) << "the index chain does not end";
    EXPECT_EQ(r.skip(), b.report.skip_list);
    // A layout that asks for no extra index blocks must not yield any listed block.
    if (!doc.layout().index.every && doc.layout().index.at.empty()) {
        EXPECT_TRUE(r.skip().empty());
    }
    ASSERT_NE(r.Find(2), nullptr);
    EXPECT_EQ(r.entries().size(), b.report.streams.size());
    const RefReader::TextRead t = r.ReadText(doc.text().units());
    ASSERT_EQ(t.text.size(), b.text_stream.size());
    EXPECT_TRUE(t.text == b.text_stream) << "the text window delivers other bytes";
    // Without units there is nothing to drive the run lists, so a text that has bytes but no units
    // is compared by its bytes alone.
    if (!doc.text().units().empty() || doc.text().size() == 0) {
        EXPECT_EQ(t.runs, b.runs);
    }

    // Both record streams walk record by record to their exact ends, and
    // the last record spans no hole (the text window would skip blocks).
    for (uint16_t type : {uint16_t{0}, uint16_t{16}}) {
        std::vector<RefReader::Rec> recs = r.Walk(type);
        const w::RecordStream* s = type == 0 ? &doc.settings() : nullptr;
        if (s) {
            // More records and longer bodies than the document holds are accepted, as the writer
            // may pad the stream to keep headers clear of index blocks. The given records must
            // still come first, in order, each with its own bytes at the front of the body.
            ASSERT_GE(recs.size(), s->records().size());
            for (size_t i = 0; i < s->records().size(); ++i) {
                EXPECT_EQ(recs[i].tag, s->records()[i].tag);
                ASSERT_GE(recs[i].body.size(), s->records()[i].body.size());
                EXPECT_TRUE(std::equal(s->records()[i].body.begin(), s->records()[i].body.end(), recs[i].body.begin()))
                    << "body of record " << i;
            }
        }
        // hole_count() speaks of the last span adjusted, which after Walk is the last record of
        // this stream. With an empty stream it would still hold the value of the one before.
        if (!recs.empty()) {
            EXPECT_EQ(r.hole_count(), 0u) << "last record of stream type " << type << " spans a hole";
        }
    }
}

// Must stay the text of the sample documents, as the comparison with the real files covers the
// text stream byte for byte.
w::TextBuilder SampleText() {
    w::TextBuilder t;
    t.Text("test\n\nテスト\n\n一太郎\n\nsheet1\n\nシート1");
    return t;
}

// A text of several thousand bytes with runs of distinct colours.
w::TextBuilder LongText(int paragraphs, int runs_per_paragraph = 3) {
    // Neighbouring runs get different values: paragraph 0 uses 1, 2, 3 and paragraph 1 uses 2, 3,
    // 4, each shifted into the third byte. Char stays valid Shift_JIS, since i % 90 keeps the
    // trail byte between 0x9F and 0xF8.
    w::TextBuilder t;
    for (int i = 0; i < paragraphs; ++i) {
        for (int k = 0; k < runs_per_paragraph; ++k) {
            t.Attr(static_cast<uint32_t>(((i + k) % 7) + 1) << 16);
            t.Text(k % 2 ? "一太郎の文書" : "Text ").Char(static_cast<uint16_t>(0x889F + i % 90));
        }
        t.Break('A');
    }
    return t;
}

// ---- the real documents -----------------------------------------------------

Bytes ReadFile(const std::string& path) {
    // A missing file gives an empty result instead of an error, which the test of the sample
    // documents uses to skip itself.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct SampleCase {
    const char* file;
    uint16_t version;
    bool is_template;
};

TEST(WriterDefaultLayout, AgreesWithDocumentsSavedByTheWordProcessor) {
    const SampleCase cases[] = {{"ver5_taro2016_basic.jaw", 2, false},
                                {"ver6_taro2016_basic.jbw", 3, false},
                                {"ver5_taro2016_temp.jtw", 2, true},
                                {"ver6_taro2016_temp.juw", 3, true}};
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes real = ReadFile(std::string(ICH6_SAMPLES_DIR) + "/" + c.file);
        // GTEST_SKIP returns from the whole test, so the cases behind the missing file are not
        // compared either.
        if (real.empty()) GTEST_SKIP() << "real documents not present";
        w::Document doc;
        doc.layout().version = c.version;
        doc.layout().is_template = c.is_template;
        doc.text() = SampleText();
        const Bytes mine = doc.Build().bytes;

        EXPECT_EQ(0, std::memcmp(mine.data(), real.data(), 16)) << "signature, zeros and spaces";
        for (size_t at : {0x12, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA}) {
            EXPECT_EQ(U16(mine, at), U16(real, at)) << at;
        }
        EXPECT_EQ(mine[0x2B], real[0x2B]);
        // Size of the root index record: eight values of 2 or 4 bytes. The chain table follows it,
        // and the 6 or 12 bytes compared below are the first three entries of that table.
        const size_t record = c.version == 2 ? 16 : 32;
        EXPECT_EQ(0, std::memcmp(mine.data() + 256, real.data() + 256, record)) << "root index record";
        EXPECT_EQ(0, std::memcmp(mine.data() + 256 + record, real.data() + 256 + record, c.version == 2 ? 6 : 12))
            << "root chain table starts with terminators";

        RefReader a(mine), b(real);
        a.Open();
        b.Open();
        ASSERT_EQ(a.entries().size(), b.entries().size());
        for (size_t i = 0; i < a.entries().size(); ++i) {
            EXPECT_EQ(a.entries()[i].id, b.entries()[i].id);
            EXPECT_EQ(a.entries()[i].type, b.entries()[i].type);
            EXPECT_EQ(a.entries()[i].start, b.entries()[i].start);
            // The settings stream is left out of the length comparison; the other streams must
            // match in length as well as in place.
            if (a.entries()[i].type != 0) {
                EXPECT_EQ(a.entries()[i].length, b.entries()[i].length);
            }
            // Compares the first 8 of the 64 bytes of each entry. The later fields are checked
            // above as numbers.
            EXPECT_EQ(0, std::memcmp(mine.data() + 1536 + 64 * i, real.data() + 1536 + 64 * i, 8)) << "entry " << i;
        }
        // Counted from offset 1536 in 512-byte blocks, with block 0 holding the directory. The
        // first 64 bytes of each block are compared.
        for (uint32_t block : {1u, 2u, 3u}) {
            SCOPED_TRACE(block);
            EXPECT_EQ(0, std::memcmp(mine.data() + 1536 + 512 * block, real.data() + 1536 + 512 * block, 64))
                << "text stream and list blocks";
        }
        // Block 4 holds the settings stream, whose directory entry is the fourth. Its length field
        // is at 12 or 16 by version, and must equal the first word of the stream.
        EXPECT_EQ(U32(mine, 1536 + 4 * 512), U32(mine, 1536 + 64 * 3 + (c.version == 2 ? 12 : 16)))
            << "the settings stream header repeats its length";
        RefReader r(mine);
        r.Open();
        std::vector<RefReader::Rec> recs = r.Walk(0);
        // With no index blocks in the way, the writer has no reason to pad, so the count of
        // records is exact.
        EXPECT_EQ(recs.size(), doc.settings().records().size());
        // The same text reads the same from both.
        ExpectReadsBack(doc, doc.Build());
        RefReader rr(real);
        rr.Open();
        ASSERT_TRUE(rr.Section());
        EXPECT_TRUE(rr.skip().empty());
        // No units are passed, so this covers the text alone and not the runs.
        EXPECT_EQ(rr.ReadText({}).text, doc.Build().text_stream);
    }
}

// ---- the reading rules, layout by layout --------------------------------------

struct LayoutCase {
    // One row of the layout table. every, gap and at go into the index settings as they are;
    // paragraphs is the number for 512-byte blocks and is scaled up by the tests for larger ones.
    const char* name;
    uint16_t version;
    uint16_t block_size;
    uint32_t every;
    uint16_t gap;
    std::vector<uint32_t> at;
    bool continued;
    w::ListPlacement lists;
    int paragraphs;
};

// Seven layouts for each of two versions and three block sizes, 42 in all. Both the reference
// reader's test and the filter's test run through the same list, so a new row is checked by the
// two.
std::vector<LayoutCase> LayoutCases() {
    std::vector<LayoutCase> out;
    for (uint16_t v : {uint16_t{2}, uint16_t{3}}) {
        for (uint16_t bs : {uint16_t{512}, uint16_t{1024}, uint16_t{2048}}) {
            out.push_back({"plain", v, bs, 0, 0, {}, false, w::ListPlacement::kAfterText, 3});
            out.push_back({"every3", v, bs, 3, 0, {}, true, w::ListPlacement::kAfterText, 400});
            out.push_back({"every5gap1", v, bs, 5, 1, {}, false, w::ListPlacement::kAfterText, 250});
            out.push_back({"explicit", v, bs, 0, 0, {2, 4, 9}, true, w::ListPlacement::kAfterText, 120});
            out.push_back({"adjacent", v, bs, 0, 0, {1, 3, 4}, false, w::ListPlacement::kAfterText, 60});
            out.push_back({"interleaved", v, bs, 7, 0, {}, true, w::ListPlacement::kInterleaved, 300});
            out.push_back({"interleavedGap", v, bs, 9, 2, {}, false, w::ListPlacement::kInterleaved, 200});
        }
    }
    return out;
}

TEST(WriterReadingRules, TextAreaListsAndStreamsReadBack) {
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(c.version) + " bs" + std::to_string(c.block_size));
        w::Document doc;
        w::Layout& L = doc.layout();
        L.version = c.version;
        L.block_size = c.block_size;
        L.index.every = c.every;
        L.index.gap = c.gap;
        L.index.at = c.at;
        L.continued_directory = c.continued;
        L.lists = c.lists;
        // Scaled with the block size so that the text covers about the same number of blocks: 400
        // paragraphs become 1600 with blocks of 2048 bytes. Otherwise the index blocks would not
        // fall inside the text at the larger sizes.
        doc.text() = LongText(c.paragraphs * c.block_size / 512);
        // Moves the text so far back that the list blocks within it have numbers at or above the
        // text's length in blocks, the lower bound LocateText applies. For a stream of 5000 bytes
        // in 512-byte blocks that bound is 10, and the text starts at 9 + 2 = 11.
        if (c.lists == w::ListPlacement::kInterleaved)
            L.text_start_block = static_cast<uint32_t>((doc.text().size() + 4) / c.block_size + 2);
        doc.settings().Add(0x3005, Bytes(1500, 0x11));  // a record across index blocks
        doc.settings().Add(0x3006, Bytes(40, 0x22));
        const std::optional<w::Built> built = BuildOrFail(doc);
        if (!built) continue;
        const w::Built& b = *built;
        // These checks make sure that the layout under test really came about. Without them a
        // writer that ignored a setting would pass, because a plain document reads back just as
        // well.
        if (c.every || !c.at.empty()) {
            EXPECT_FALSE(b.report.skip_list.empty());
        }
        if (c.continued) {
            EXPECT_TRUE(b.report.continuation_block.has_value());
        }
        if (c.lists == w::ListPlacement::kInterleaved) {
            EXPECT_GE(b.report.attr_blocks.size(), 2u);
            EXPECT_LT(b.report.attr_blocks[1], b.report.text_blocks.back()) << "list blocks inside the text";
        }
        // Strictly between the first and the last text block, so an index block before or behind
        // the text does not count.
        bool index_in_text = false;
        for (uint32_t x : b.report.index_blocks)
            index_in_text |= x > b.report.text_blocks.front() && x < b.report.text_blocks.back();
        if (c.every) {
            EXPECT_TRUE(index_in_text);
        }
        ExpectReadsBack(doc, b);
    }
}

// The writer's model of the block-aware read ends where the reader's
// block-by-block read does, whether it lists the pieces or only looks for
// the end: runs of listed blocks, reads that start inside or right before
// them, and blocks past 65536, where the block numbers compare in 16 bits.
TEST(WriterReadingRules, ReadEndsAlikeWithAndWithoutThePieces) {
    struct Case {
        const char* name;
        uint32_t bs;
        std::vector<uint32_t> skip;
    };
    std::vector<uint32_t> dense, high;
    for (uint32_t b = 4; b < 3000; b += 3) dense.push_back(b);
    // Listed blocks 65530, 65534, 65538 and so on, lying on both sides of the point where 16-bit
    // numbers start again at 0.
    for (uint32_t b = 65530; b < 65560; b += 4) high.push_back(b);
    const Case cases[] = {
        {"no listed blocks", 512, {}},
        {"every third block", 512, dense},
        {"adjacent blocks", 2048, {5, 6, 7, 9, 10, 40}},
        {"blocks around 65536", 1024, high},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const w::SkipModel model(c.bs, c.skip);
        // A fixed start makes the sequence the same on every run, so the position and length in a
        // failure message can be reproduced.
        uint64_t state = 12345;
        for (int i = 0; i < 3000; ++i) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            const uint32_t near = c.skip.empty() ? 10 : c.skip[(state >> 20) % c.skip.size()];
            // Starts between just under three blocks before a listed block and one byte into it.
            // The lowest listed block here is 4, so the position stays above 0, where other rules
            // hold.
            const uint32_t pos = static_cast<uint32_t>(near * c.bs - (state >> 40) % (3 * c.bs) + 1);
            const uint32_t n = static_cast<uint32_t>((state >> 8) % (40 * c.bs)) + 1;
            std::vector<w::Chunk> chunks;
            uint32_t withPieces = 0, endOnly = 0;
            // Both calls must agree on whether the read can be made; where it ends is compared
            // only if it can.
            const bool a = model.Read(pos, n, &chunks, &withPieces);
            const bool b = model.Read(pos, n, nullptr, &endOnly);
            ASSERT_EQ(a, b) << pos << " " << n;
            if (a) {
                ASSERT_EQ(withPieces, endOnly) << pos << " " << n;
            }
        }
    }
}

// The guard keeps every record header clear of index blocks: with an index
// block every other block, records of every length still walk exactly.
TEST(WriterReadingRules, RecordHeadersStayClearOfIndexBlocks) {
    for (uint16_t bs : {uint16_t{512}, uint16_t{1024}, uint16_t{2048}}) {
        for (uint32_t every : {2u, 3u}) {
            SCOPED_TRACE("bs " + std::to_string(bs) + " every " + std::to_string(every));
            w::Document doc;
            doc.layout().block_size = bs;
            doc.layout().index.every = every;
            // As 37 and 300 have no common factor, 400 steps bring every body length from 0 to 299
            // at least once, so headers fall at many different distances from the index blocks.
            for (uint16_t i = 0; i < 400; ++i)
                doc.settings().Add(0x3100 + i % 200, Bytes(i * 37 % 300, static_cast<uint8_t>(i)));
            doc.text() = LongText(5);
            const w::Built b = doc.Build();
            // Shows that padding was needed at all; with none, the walk below would prove nothing
            // about the guard.
            EXPECT_GT(b.report.padded_records, 0u);
            ExpectReadsBack(doc, b);
        }
    }
}

TEST(WriterReadingRules, RandomDocumentsReadBack) {
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        w::RandomOptions o;
        o.seed = seed;
        // Every third seed makes a large document, the others grow with the seed: seed 1 asks for
        // 3097 bytes.
        o.approx_size = seed % 3 == 0 ? 40000 : 3000 + seed * 97;
        w::RandomDocument rd = w::MakeRandomDocument(o);
        const std::optional<w::Built> built = BuildOrFail(rd.document);
        if (!built) continue;
        const w::Built& b = *built;
        RefReader r(b.bytes);
        r.Open();
        ASSERT_TRUE(r.Section());
        EXPECT_EQ(r.skip(), b.report.skip_list);
        const RefReader::TextRead t = r.ReadText(rd.document.text().units());
        EXPECT_TRUE(t.text == b.text_stream);
        if (!rd.document.text().units().empty()) {
            EXPECT_EQ(t.runs, b.runs);
        }
    }
}

// Every seed makes a document, also the small ones whose few blocks leave
// the least room for an extra index block or an embedded container, and
// each reads back as written. Seeds 5555 and 100144 once met index blocks
// that overlapped the blocks between runs, and 569 an embedded container
// with no place.
TEST(WriterRandom, EverySeedMakesADocumentThatReadsBack) {
    // The three named seeds run first, ahead of the full range, so that a problem with them shows
    // at once.
    std::vector<uint64_t> seeds = {5555, 100144, 569};
    for (uint64_t seed = 1; seed <= 3000; ++seed) seeds.push_back(seed);
    size_t failures = 0;
    for (uint64_t seed : seeds) {
        for (uint32_t size : {1024u, 4096u}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", size " << size);
            w::RandomOptions o;
            o.seed = seed;
            o.approx_size = size;
            const w::RandomDocument rd = w::MakeRandomDocument(o);
            const std::optional<w::Built> built = BuildOrFail(rd.document);
            if (!built) {
                // The tenth document that cannot be built ends the test, so that a general fault
                // does not fill the log with thousands of messages.
                ASSERT_LT(++failures, 10u) << "and more";
                continue;
            }
            RefReader r(built->bytes);
            r.Open();
            ASSERT_TRUE(r.Section());
            EXPECT_EQ(r.skip(), built->report.skip_list);
            EXPECT_TRUE(r.ReadText(rd.document.text().units()).text == built->text_stream);
        }
    }
}

// The header names the directory's continuation block in 16 bits; in a
// document of more blocks than that the continuation still has to be found
// where the header says (it once wrapped, and the reader met a directory
// of garbage).
TEST(WriterLayout, AContinuedDirectoryIsFoundInADocumentOfMoreThan65535Blocks) {
    w::Document doc;
    doc.layout().block_size = 512;
    doc.layout().continued_directory = true;
    // 34 MiB of text are 69632 blocks of 512 bytes, enough to pass the 16-bit limit; the assertion
    // on the size below guards this precondition.
    doc.text().Text(std::string(34u << 20, 'x'));
    const std::optional<w::Built> built = BuildOrFail(doc);
    ASSERT_TRUE(built);
    ASSERT_GT(built->bytes.size() / 512, 65536u);
    RefReader r(built->bytes);
    // Opening is enough here, since it reads both parts of the directory. A continuation read from
    // the wrong place would change the number, the types or the lengths of the entries.
    r.Open();
    ASSERT_EQ(r.entries().size(), built->report.streams.size());
    for (size_t i = 0; i < r.entries().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.entries()[i].type, built->report.streams[i].type);
        EXPECT_EQ(r.entries()[i].length, built->report.streams[i].length);
    }
}

TEST(WriterRandom, SameSeedSameBytesAndOptionsAreHonoured) {
    w::RandomOptions o;
    o.seed = 42;
    o.approx_size = 20000;
    // Two separate calls are compared, so any state carried over from one generation to the next
    // would show.
    EXPECT_EQ(w::MakeRandomDocument(o).document.BuildBytes(), w::MakeRandomDocument(o).document.BuildBytes());
    o.seed = 43;
    EXPECT_NE(w::MakeRandomDocument(o).document.BuildBytes(),
              w::MakeRandomDocument({.seed = 42, .approx_size = 20000}).document.BuildBytes());
    for (uint16_t v : {uint16_t{2}, uint16_t{3}}) {
        for (uint16_t bs : {uint16_t{512}, uint16_t{1024}, uint16_t{2048}}) {
            // Setting the version and the block size fixes them whatever the seed would choose,
            // and the header bytes prove it.
            o.version = v;
            o.block_size = bs;
            const Bytes bytes = w::MakeRandomDocument(o).document.BuildBytes();
            EXPECT_EQ(U16(bytes, 0x12), v);
            EXPECT_EQ(U16(bytes, 0xE8), bs);
        }
    }
}

// ---- the whole filter reads what the writer wrote ------------------------------

struct FilterRead {
    host::DriveResult result;
    std::vector<std::string> main;  // lines of the call that reads the main text
    std::vector<std::string> all;   // every line of the reading
};

// Runs the complete filter over the bytes and returns the recorded trace. The reading is capped by
// maxReadCalls, so a document that never ends comes back with result.ended unset instead of
// hanging the test.
FilterRead ReadWithFilter(const Bytes& bytes) {
    host::BufferStream stream(bytes);
    test::Recorder rec;
    host::DriverOptions options;
    options.maxReadCalls = 100000;
    FilterRead out;
    out.result = host::Drive(test::LinkedFilterApi(), stream.host(), rec, options);
    const std::vector<std::string>& lines = rec.lines();
    // The last such mark wins, and the main text is what follows it. If there is no mark, from
    // stays 0 and main equals all.
    size_t from = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "5 Mark mark=9 zero=0") from = i + 1;
    out.main.assign(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
    out.all = lines;
    return out;
}

// Writes the builder's events in the trace format so that they can be compared as strings. Event
// kinds other than kChar and kSpecial are left out, and CharLinesOf has to leave out the matching
// trace lines.
std::vector<std::string> CharLines(const w::TextEvents& events) {
    std::vector<std::string> out;
    char buf[64];
    for (const w::TextEvent& e : events) {
        if (e.kind == w::TextEventKind::kChar)
            std::snprintf(buf, sizeof buf, "1 Char code=0x%04X", e.value);
        else if (e.kind == w::TextEventKind::kSpecial)
            std::snprintf(buf, sizeof buf, "2 Special n=%u", e.value);
        else
            continue;
        out.push_back(buf);
    }
    return out;
}

// Keeps the character and special lines. A line of routine 90 switches the character set, and
// while it is 0x14B00000 the lines of routine 1 are dropped but those of routine 2 stay. The blank
// in the prefix matters: "1 " does not match routines 18 or 104.
std::vector<std::string> CharLinesOf(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool unicode = false;
    for (const std::string& l : lines) {
        if (l.rfind("90 ", 0) == 0)
            unicode = l.find("0x14B00000") != std::string::npos;
        else if ((l.rfind("1 ", 0) == 0 && !unicode) || l.rfind("2 ", 0) == 0)
            out.push_back(l);
    }
    return out;
}

std::vector<std::string> Colours(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("88 ", 0) == 0) out.push_back(l);
    return out;
}

TEST(WriterThroughTheFilter, TextAndRunsComeOutAsWritten) {
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(c.version) + " bs" + std::to_string(c.block_size));
        w::Document doc;
        w::Layout& L = doc.layout();
        L.version = c.version;
        L.block_size = c.block_size;
        L.index.every = c.every;
        L.index.gap = c.gap;
        L.index.at = c.at;
        L.continued_directory = c.continued;
        L.lists = c.lists;
        doc.text() = LongText(c.paragraphs * c.block_size / 512);
        // Adds a block with its own text, a tab and a control character, so that the comparison
        // also covers units that are not plain characters. They carry on the attribute of the last
        // paragraph and so add no run.
        doc.text().Block(w::BlockSpec{.width = 3}, w::TextBuilder().Text("枠")).Tab().Control(0x0D).Text("end");
        if (c.lists == w::ListPlacement::kInterleaved)
            L.text_start_block = static_cast<uint32_t>((doc.text().size() + 4) / c.block_size + 2);
        doc.settings().Add(0x3005, Bytes(1500, 0x11));
        const w::Built b = doc.Build();
        const FilterRead r = ReadWithFilter(b.bytes);
        EXPECT_EQ(r.result.openResult, 0u);
        EXPECT_TRUE(r.result.ended);
        EXPECT_EQ(CharLinesOf(r.main), CharLines(b.events));
        // One colour call per run, in run order: the lists were followed
        // block by block.
        std::vector<std::string> colours;
        // Looked up with bits 16 to 18 of the run's value, which LongText sets to 1 to 7: a value
        // of 0x00020000 expects the line with 0x00FFFF00.
        static const uint32_t kColour[] = {0, 0x00FFFF, 0xFFFF00, 0x00FF00, 0xFF00FF, 0x0000FF, 0xFF0000, 0x000000};
        char buf[64];
        for (const w::AttributeRun& run : b.runs) {
            std::snprintf(buf, sizeof buf, "88 Colour which=0 colour=0x%08X", kColour[(run.value >> 16) & 7]);
            colours.push_back(buf);
        }
        EXPECT_EQ(Colours(r.main), colours);
    }
}

TEST(WriterThroughTheFilter, RandomDocumentsShowTheirText) {
    for (uint64_t seed = 100; seed < 130; ++seed) {
        SCOPED_TRACE(seed);
        w::RandomOptions o;
        o.seed = seed;
        o.approx_size = 2000 + (seed % 5) * 3000;
        w::RandomDocument rd = w::MakeRandomDocument(o);
        const w::Built b = rd.document.Build();
        const FilterRead r = ReadWithFilter(b.bytes);
        EXPECT_EQ(r.result.openResult, 0u);
        EXPECT_TRUE(r.result.ended);
        EXPECT_EQ(CharLinesOf(r.main), CharLines(b.events));
    }
}

// An embedded object whose header a main index block splits: the object
// is found, and its text reads as written.
// Records whose spans hold more than 64 KiB of index blocks, in the
// settings stream and in the style stream: the reference reader steps over
// each exactly, and the filter reads the document as if they were not
// there, the page layout behind one and the secondary text behind the
// other included.
TEST(WriterThroughTheFilter, RecordsOverMoreThan64KiBOfIndexBlocks) {
    for (uint16_t bs : {uint16_t{512}, uint16_t{1024}, uint16_t{2048}}) {
        SCOPED_TRACE("bs " + std::to_string(bs));
        // Makes the same document with and without the two huge records, so the trace of the small
        // one is the expected trace of the large one.
        auto make = [bs](bool big) {
            w::Document doc;
            doc.layout().block_size = bs;
            doc.layout().index.every = 3;
            doc.text() = LongText(4);
            // One block in three is an index block: 140000 bytes span
            // about 68000 bytes of them.
            if (big) doc.settings().Add(0x3005, Bytes(140000, 0x11));
            w::PageLayout page;
            page.values = {w::Mm(257), w::Mm(182), w::Mm(20), w::Mm(20), w::Mm(25), w::Mm(25)};
            // Remove followed by Add puts the page layout behind the huge record. It can then be
            // found only if the filter steps over that record correctly.
            doc.settings().Remove(w::kTagPageLayout).Add(w::kTagPageLayout, page.Encode());
            if (big) doc.styles().Add(0x4005, Bytes(140000, 0x22));
            doc.SecondaryText(w::TextBuilder().Text("副文 behind the record"));
            return doc;
        };
        const w::Document doc = make(true);
        const std::optional<w::Built> built = BuildOrFail(doc);
        if (!built) continue;
        ExpectReadsBack(doc, *built);
        const FilterRead plain = ReadWithFilter(make(false).Build().bytes);
        const FilterRead r = ReadWithFilter(built->bytes);
        EXPECT_TRUE(r.result.ended);
        // All lines are compared, not just those of the main text, because the page layout and the
        // secondary text are traced outside it.
        EXPECT_EQ(r.all, plain.all);
    }
}

TEST(WriterThroughTheFilter, EmbeddedObjectsSplitByIndexBlocks) {
    for (uint16_t bs : {uint16_t{512}, uint16_t{1024}}) {
        for (uint32_t at : {0u, 1u, 2u}) {
            SCOPED_TRACE("bs " + std::to_string(bs) + " index block " + std::to_string(at));
            w::Document sub;
            sub.text().Text("中の文書 inner");
            w::Document doc;
            doc.layout().block_size = bs;
            doc.text().Text("外");
            doc.Embed(sub);
            // This first build serves to learn where the object lands. The second build then puts
            // an index block at that place, or one or two blocks behind it; the offset is turned
            // into a block number counted from byte 1536.
            w::Built first = doc.Build();
            const uint32_t object = first.report.object_offsets.at(0);
            // An index block inside the object's header area.
            doc.layout().index.at = {(object + 4 + 100 - 1536) / bs + at};
            const std::optional<w::Built> built = BuildOrFail(doc);
            if (!built) continue;
            const w::Built& b = *built;
            EXPECT_FALSE(b.report.skip_list.empty());
            host::BufferStream stream(b.bytes);
            test::Recorder rec;
            host::DriverOptions options;
            options.maxReadCalls = 1000;
            host::Drive(test::LinkedFilterApi(), stream.host(), rec, options);
            std::vector<std::string> inner;
            // Collects the lines between the opening and closing of the embedded document, without
            // those two lines. A filter that misses the object leaves inner empty, which does not
            // match the events of the text.
            bool in = false;
            for (const std::string& l : rec.lines()) {
                if (l.rfind("49 Open tag=0xA0090000", 0) == 0)
                    in = true;
                else if (l.rfind("50 Close tag=0xA0090000", 0) == 0)
                    in = false;
                else if (in)
                    inner.push_back(l);
            }
            EXPECT_EQ(CharLinesOf(inner), CharLines(sub.text().Events()));
        }
    }
}

// Index blocks all through the embedded containers' blocks: the objects are
// built around them, and their texts, lists and streams still read as
// written.
TEST(WriterThroughTheFilter, EmbeddedObjectsAmongDenseIndexBlocks) {
    for (uint16_t bs : {uint16_t{512}, uint16_t{1024}}) {
        for (uint32_t every : {4u, 5u, 7u}) {
            SCOPED_TRACE("bs " + std::to_string(bs) + " every " + std::to_string(every));
            std::vector<w::Document> subs(2);
            subs[0].text() = LongText(40 * bs / 512);
            // The second object has another version than the first, so version-dependent sizes
            // must be taken from each container and not from the document around it.
            subs[1].layout().version = 2;
            subs[1].text().Text("二番目の文書");
            subs[1].settings().Add(0x3007, Bytes(900, 0x33));
            w::Document doc;
            doc.layout().block_size = bs;
            doc.layout().index.every = every;
            doc.text() = LongText(10);
            for (const w::Document& sub : subs) doc.Embed(sub);
            const std::optional<w::Built> built = BuildOrFail(doc);
            if (!built) continue;
            const w::Built& b = *built;
            host::BufferStream stream(b.bytes);
            test::Recorder rec;
            host::DriverOptions options;
            options.maxReadCalls = 1000;
            const host::DriveResult result = host::Drive(test::LinkedFilterApi(), stream.host(), rec, options);
            EXPECT_TRUE(result.ended);
            // One list of lines per embedded document, in the order in which they are opened,
            // which is taken to be the order of the Embed calls.
            std::vector<std::vector<std::string>> frames;
            bool in = false;
            for (const std::string& l : rec.lines()) {
                if (l.rfind("49 Open tag=0xA0090000", 0) == 0) {
                    in = true;
                    frames.emplace_back();
                } else if (l.rfind("50 Close tag=0xA0090000", 0) == 0) {
                    in = false;
                } else if (in) {
                    frames.back().push_back(l);
                }
            }
            // Has to be fatal, since the checks below index both frames.
            ASSERT_EQ(frames.size(), 2u);
            for (size_t i = 0; i < 2; ++i) EXPECT_EQ(CharLinesOf(frames[i]), CharLines(subs[i].text().Events())) << i;
            EXPECT_EQ(Colours(frames[0]).size(), subs[0].text().Runs().size());
        }
    }
}

// ---- the text builder ----------------------------------------------------------

TEST(WriterTextBuilder, BytesUnitsAndEvents) {
    w::TextBuilder t;
    t.Text("aア\t").Break('B').Break('H').RuledLine(0x85).Extended(0xF9, 0x4F).Control(0x0D);
    t.Block(w::BlockSpec{.width = 2}, w::TextBuilder().Text("x").Break('A'));
    t.Text("z");
    // The block's stored length, 15, counts its 12 header bytes and the 3 bytes of content, 'x',
    // 0xFE and 'A'. Numbers are little-endian.
    const Bytes expect = {0x61, 0x83, 0x41, 0x09, 0xFE, 'B', 0xFE, 'H', 0xFD, 0x85, 0x1C, 0xF9, 0x4F, 0x0D, 0x1E,
                          0x00, 15,   0,    2,    0,    0,   0,    0,   0,    0,    0,    'x',  0xFE, 'A',  'z'};
    EXPECT_EQ(t.bytes(), expect);
    // Multi-byte forms count as one unit each, and a block counts as its header plus one unit for
    // each part of its content: eight before the block, one header, two inside and the final 'z'.
    EXPECT_EQ(t.units().size(), 12u);
    using K = w::TextEventKind;
    const w::TextEvents ev = {{K::kChar, 'a'},    {K::kChar, 0x8341},     {K::kSpecial, 1}, {K::kSpecial, 4},
                              {K::kChar, 0x84A1}, {K::kExtended, 0xF94F}, {K::kChar, 0x20}, {K::kChar, 'x'},
                              {K::kChar, 0x20},   {K::kChar, 0x20},       {K::kChar, 0x20}, {K::kChar, 0x20},
                              {K::kChar, 'z'}};
    EXPECT_EQ(t.Events(), ev) << w::Describe(t.Events());
}

TEST(WriterTextBuilder, RunsFollowAttrCalls) {
    w::TextBuilder t;
    // Lengths are in Shift_JIS bytes, so 一 counts 2. Attr(6) is replaced before any text arrives
    // and leaves no run, and the text before the first Attr has the value 0.
    t.Text("ab").Attr(5).Text("一").Attr(6).Attr(7).Text("c");
    EXPECT_EQ(t.Runs(), (std::vector<w::AttributeRun>{{0, 2}, {5, 2}, {7, 1}}));
    w::TextBuilder u;
    // The appended text has no attribute at its start, so its first two bytes join the current
    // run: "x" and "ab" make 3 bytes with the value 9.
    u.Attr(9).Text("x").Append(t);
    EXPECT_EQ(u.Runs(), (std::vector<w::AttributeRun>{{9, 3}, {5, 2}, {7, 1}}));
}

TEST(WriterTextBuilder, RefusesWhatIsNotText) {
    EXPECT_THROW(w::TextBuilder().Text("a\x01"), w::WriterError);
    // A lead byte without its trail byte is refused. The next two lines refuse 0xFE and 0x1E,
    // which begin a break and a block in the stream and would be read as such.
    EXPECT_THROW(w::TextBuilder().Sjis({0x82}), w::WriterError);
    EXPECT_THROW(w::TextBuilder().Sjis({0xFE, 0x41}), w::WriterError);
    EXPECT_THROW(w::TextBuilder().Control(0x1E), w::WriterError);
    EXPECT_THROW(w::TextBuilder().Text("\xF0\x9F\x98\x80"), w::WriterError);  // no Shift_JIS form
    EXPECT_EQ(w::Utf8ToSjis("①"), (Bytes{0x87, 0x40}));                       // NEC row kept
}

TEST(WriterTextBuilder, ParagraphRecordLengths) {
    // The bytes after the type word are the record's length and then items of id, size and value.
    // Style and align make 4 + 3 + 3 = 10. In the division record the stated length is 8, while
    // two more zero bytes follow it.
    EXPECT_EQ(w::ParagraphRecord().Style(1).Align(2).Encode(), (Bytes{0x1F, 0, 10, 0, 0, 1, 1, 12, 1, 2}));
    EXPECT_EQ(w::ParagraphRecord().Division(1, 1).Encode(), (Bytes{0x1F, 0, 8, 0, 3, 2, 1, 1, 0, 0}));
    EXPECT_EQ(w::ParagraphRecord().Length(4).Encode(), (Bytes{0x1F, 0, 4, 0}));
}

// ---- hostile knobs ----------------------------------------------------------------

TEST(WriterHostile, KnobsReachTheFile) {
    w::Document doc;
    doc.text().Text("abc");
    doc.layout().index.at = {5};
    // Changes the header field alone. The layout still uses blocks of 512 bytes, which is why the
    // text stream's header is looked for at 1536 + 512 below.
    doc.layout().header.block_size = 0;
    doc.layout().header.dir_count = 1024;
    doc.layout().hostile.text_header = 7;
    doc.layout().hostile.patches.push_back({0x10, {0xAB}});
    // A stated length of 3 is less than the record's own header, and the writer must take it as
    // given instead of correcting it.
    doc.settings().Add(w::Record{.tag = 0x3061, .body = {1, 2}, .length = 3});
    const Bytes b = doc.Build().bytes;
    EXPECT_EQ(U16(b, 0xE8), 0);
    EXPECT_EQ(U16(b, 0xE4), 1024);
    EXPECT_EQ(U32(b, 1536 + 512), 7u);
    EXPECT_EQ(b[0x10], 0xAB);

    doc.layout().hostile.truncate_to = 1000;
    EXPECT_EQ(doc.Build().bytes.size(), 1000u);

    w::Document loop;
    // Two extra index blocks give the chain something to lead back to. Section(50) then has to
    // give up, while a proper chain of this size would end well within 50 records.
    loop.layout().index.at = {3, 6};
    loop.layout().hostile.loop_index_chain = true;
    const Bytes looped = loop.Build().bytes;
    RefReader r(looped);
    r.Open();
    EXPECT_FALSE(r.Section(50)) << "the chain loops";

    w::Document open_table;
    open_table.layout().hostile.unterminated_chain_tables = true;
    const Bytes t = open_table.Build().bytes;
    bool terminated = false;
    // Looks through the root chain table: it starts behind the 32-byte index record and is scanned
    // in 4-byte entries to 512 bytes after the record's start.
    for (size_t i = 256 + 32; i < 256 + 512; i += 4) terminated |= U32(t, i) == 0xFFFFFFFF;
    EXPECT_FALSE(terminated);
}

TEST(WriterHostile, ImpossibleLayoutsAreRefused) {
    w::Document doc;
    // Each wrong setting is put right before the next is tried, so every throw has a single cause.
    doc.layout().block_size = 700;
    EXPECT_THROW(doc.Build(), w::WriterError);
    doc.layout().block_size = 512;
    doc.layout().version = 4;
    EXPECT_THROW(doc.Build(), w::WriterError);
    doc.layout().version = 3;
    // 16 entries of 64 bytes fill 1024 bytes, so the directory takes blocks 0 and 1, and an index
    // block at 1 has no room.
    doc.layout().dir_count = 16;  // two directory blocks of 512 bytes
    doc.layout().index.at = {1};
    EXPECT_THROW(doc.Build(), w::WriterError);
}

// ---- recipes and the command -----------------------------------------------------

constexpr const char* kRecipe = R"(# every kind of directive
version 2
block-size 1024
index every 12
index gap 1
directory continued 2
text 一太郎\tsheet1
break A
attr 0x00050010
sjis 82 a0
char 0x41
ruled 0x85
extended 0xF9 0x4F
font-override 5
char-attr 0x11 0
control 0x0d
paragraph style 1; align 2; spacing 3
block width=3 {
  text 枠
}
block long no-content width=2 kind=0xE object=7
attr 0
tab
page-layout 297 210 20 20 25 25
tab-stops 10 20 30
page-line flags=0x05 text=- ? -
header-settings distance=400 flags=0x0B,0x0B,0x0B,0x0B
header-text 0 Head
record 0x3001 2d 00 00 00
style colour=2 align=4
secondary {
  text 副文
}
embed {
  version 3
  text inner
}
)";

// The counterpart of kRecipe, statement for statement. The comparison is made on bytes, so a
// change to the recipe needs the same change here, including the order in which records are set
// and added.
w::Document RecipeByHand() {
    w::Document d;
    d.layout().version = 2;
    d.layout().block_size = 1024;
    d.layout().index.every = 12;
    d.layout().index.gap = 1;
    d.layout().continued_directory = true;
    // The number in "directory continued 2": how many entries stay in the first part of the
    // directory.
    d.layout().first_part_entries = 2;
    w::TextBuilder& t = d.text();
    t.Text("一太郎\tsheet1").Break('A').Attr(0x00050010).Sjis({0x82, 0xA0}).Char(0x41).RuledLine(0x85);
    t.Extended(0xF9, 0x4F).FontOverride(5).CharAttribute(0x11, 0).Control(0x0D);
    t.Paragraph(w::ParagraphRecord().Style(1).Align(2).Spacing(3));
    t.Block(w::BlockSpec{.width = 3}, w::TextBuilder().Text("枠"));
    t.Block(w::BlockSpec{.long_header = true, .no_content = true, .width = 2, .kind = 0xE, .object = 7});
    t.Attr(0).Tab();
    w::PageLayout page;
    page.values = {w::Mm(297), w::Mm(210), w::Mm(20), w::Mm(20), w::Mm(25), w::Mm(25)};
    d.settings().Set(w::kTagPageLayout, page.Encode());
    d.settings().Set(w::kTagTabStops, w::TabStops{{10, 20, 30}, -1}.Encode());
    d.settings().Set(w::kTagPageLine, w::PageLine{}.Encode());
    d.settings().Set(w::kTagHeaderSettings, w::HeaderFooterSettings{400, {0x0B, 0x0B, 0x0B, 0x0B}}.Encode());
    w::HeaderFooterTexts ht;
    ht.texts[0] = {'H', 'e', 'a', 'd'};
    d.settings().Set(w::kTagHeaderText, ht.Encode());
    d.settings().Add(0x3001, {0x2D, 0, 0, 0});
    w::StyleEntry s;
    s.colour = 2;
    s.align_selector = 4;
    d.AddStyle(s);
    d.SecondaryText(w::TextBuilder().Text("副文"));
    w::Document sub;
    sub.layout().version = 3;
    sub.text().Text("inner");
    d.Embed(sub);
    return d;
}

TEST(WriterRecipe, DirectivesBuildWhatTheCodeBuilds) {
    const w::Document parsed = w::ParseRecipe(kRecipe);
    EXPECT_EQ(parsed.BuildBytes(), RecipeByHand().BuildBytes());
    ExpectReadsBack(parsed, parsed.Build());
}

TEST(WriterRecipe, ErrorsNameTheLine) {
    // Lines count from 1. An unclosed block is reported at the last line of the recipe, and a
    // directive that is not allowed inside a block at its own line, not at the line where the
    // block opened.
    struct Bad {
        const char* recipe;
        int line;
        const char* says;
    };
    const Bad cases[] = {{"version 3\nfrobnicate\n", 2, "unknown directive"},
                         {"text a\nchar zz\n", 2, "not a number"},
                         {"block width=2 {\ntext a\n", 2, "not closed"},
                         {"}\n", 1, "without"},
                         {"block colour=2\n", 1, "unknown option"},
                         {"sjis 8\n", 1, "two digits"},
                         {"block {\nversion 2\n}\n", 2, "belongs to a document"},
                         {"text \\q\n", 1, "escape"}};
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.recipe);
        try {
            w::ParseRecipe(b.recipe);
            // Reached when the recipe was accepted. Checking a part of the message keeps the test
            // from depending on its full wording.
            ADD_FAILURE() << "accepted";
        } catch (const w::RecipeError& e) {
            EXPECT_EQ(e.line(), b.line);
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
        }
    }
}

// Returns the tool's exit code, or -1 if it did not end normally. The command goes through a shell
// without quoting, so paths in args must not contain blanks or shell characters.
int RunTool(const std::string& args) {
    int status = std::system((std::string(ICH6_TOOL_PATH) + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WriterMakeCommand, WritesRecipesAndRandomDocuments) {
    const std::string dir = ::testing::TempDir();
    const std::string recipe = dir + "/writer_test_recipe.txt", out = dir + "/writer_test_out.jbw";
    {
        // The inner scope closes the stream, and so flushes the recipe to disk, before the tool
        // reads it.
        std::ofstream r(recipe);
        r << kRecipe;
    }
    ASSERT_EQ(RunTool("make " + recipe + " -o " + out), 0);
    EXPECT_EQ(ReadFile(out), w::ParseRecipe(kRecipe).BuildBytes());

    ASSERT_EQ(RunTool("make --random 9 --size 5k --version 2 --block-size 1024 -o " + out), 0);
    // Mirrors the command line above option by option; 5k stands for 5 * 1024.
    w::RandomOptions o;
    o.seed = 9;
    o.approx_size = 5 * 1024;
    o.version = 2;
    o.block_size = 1024;
    EXPECT_EQ(ReadFile(out), w::MakeRandomDocument(o).document.BuildBytes());

    {
        std::ofstream r(recipe);
        r << "text a\nbogus\n";
    }
    // The exit codes told apart here are 2 for a recipe that is faulty or cannot be read, 3 for an
    // output that cannot be written, 4 for a wrong command line and 0 for help.
    EXPECT_EQ(RunTool("make " + recipe + " -o " + out), 2);
    EXPECT_EQ(RunTool("make " + recipe), 4);
    EXPECT_EQ(RunTool("make --random x -o " + out), 4);
    EXPECT_EQ(RunTool("make --help"), 0);
    EXPECT_EQ(RunTool("make " + dir + "/no-such-recipe -o " + out), 2);
    EXPECT_EQ(RunTool("make --random 1 -o /no-such-dir/x.jbw"), 3);
}

// ---- writing the file -------------------------------------------------------

// Renaming a finished file over the target is right for a regular file only:
// over a named pipe (or /dev/null) it would put a regular file in its place.
TEST(WriterFiles, AFileIsReplacedWholeAndAPipeIsWrittenInPlace) {
    // A writable array, because mkdtemp puts the chosen name in place of the Xs.
    char tmpl[] = "/tmp/ich6-writer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const Bytes bytes = {0x01, 0x02, 0x03, 0x00, 0xFF};

    const std::string file = dir + "/doc.jbw";
    { std::ofstream(file) << "an older, longer file"; }
    w::WriteFileAtomically(file, bytes);
    EXPECT_EQ(ReadFile(file), bytes);

    const std::string pipe = dir + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Held open for reading and writing, so that neither side waits for the
    // other; the bytes wait in the pipe.
    const int held = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    w::WriteFileAtomically(pipe, bytes);
    Bytes received(64);
    const ssize_t got = ::read(held, received.data(), received.size());
    ::close(held);
    // A failed read returns -1, which must not become a size; the vector is emptied instead and
    // the comparison fails.
    received.resize(got > 0 ? static_cast<size_t>(got) : 0);
    EXPECT_EQ(received, bytes);
    struct stat st {};
    ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";

    // A directory can be neither replaced nor written to. This comes before the listing below, so
    // a temporary file left over from the failed attempt inside the directory would be noticed
    // too.
    EXPECT_THROW(w::WriteFileAtomically(dir, bytes), w::WriterError);

    // Nothing but the two named files is left behind.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
    // The order of a directory listing is unspecified, so it is sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"doc.jbw", "pipe"}));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ich6
