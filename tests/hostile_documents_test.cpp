// Hostile documents: each is built by the writer with one fault and named
// after the fault it provokes. Whatever the file holds, reading it must end,
// touch nothing outside the blocks the filter holds (the sanitizer build
// checks that), give every block back and misuse no handle (the strict host),
// and cost work in proportion to the file's size: read calls, host stream
// calls and host memory all bounded by it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/driver.h"
#include "hostkit/memory/host_memory.h"
#include "hostkit/routine_thunks.h"
#include "hostkit/streams.h"
#include "support/linked_filter.h"
#include "support/recorder.h"
#include "support/host_memory_check.h"
#include "writer/document.h"
#include "writer/shift_jis.h"

namespace {

using namespace ich6::writer;
namespace host = ich6::host;

// ---- driving one hostile file ------------------------------------------

enum class HostPolicy {
    kStraight,        // never stops at a break, never copies the position
    kStopEverywhere,  // stops at every break, copies the position out and back
};

// Work bounds, proportional to the file's size. Every read call finishes a
// stage step (a handful per document) or stops at a break code, which takes
// two bytes of the main or the secondary text. Host stream calls (each kind
// counted on its own) come from the blocks, records and windows read: a few
// per 6-byte record header on each of the walks over the record streams, a
// couple per block of text. A host that stops at every break adds the
// rebuilt window and list blocks of every resumption, some ten calls per
// two-byte break. Host memory: a few blocks per document and growth steps
// of lists whose entries the file's bytes bound; at most a few bytes held
// per byte of the file, besides the fixed blocks (the largest, a full skip
// list of 65530 entries, is 256 KiB).
uint64_t ReadCallBound(size_t size) { return size + 64; }
uint64_t StreamCallBound(size_t size, HostPolicy policy) {
    return (policy == HostPolicy::kStraight ? 2 : 8) * static_cast<uint64_t>(size) + 4096;
}
uint64_t MemoryRequestBound(size_t size) { return size / 16 + 512; }
uint64_t MemoryPeakBound(size_t size) { return 4 * static_cast<uint64_t>(size) + 512 * 1024; }

// Aborts the program when one drive takes far longer than any document may:
// a hang then shows as a named failure instead of a ctest timeout.
class Watchdog {
public:
    explicit Watchdog(std::string what) : what_(std::move(what)), thread_([this] { Watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> g(mu_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> g(mu_);
        if (!cv_.wait_for(g, std::chrono::seconds(60), [this] { return done_; })) {
            std::fprintf(stderr, "hostile document did not end within 60 s: %s\n", what_.c_str());
            std::abort();
        }
    }
    std::string what_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

struct Outcome {
    host::DriveResult result;
    host::StreamCounters counters;
};

Outcome DriveOnce(const Bytes& bytes, HostPolicy policy, host::StreamFaults faults) {
    host::BufferStream stream(bytes);
    // Past the budget every stream call fails, so even a reader that loops
    // on stream calls comes to an end, and the overrun shows in the counters.
    const auto budget = static_cast<int64_t>(StreamCallBound(bytes.size(), policy));
    auto cap = [budget](int64_t after) { return after >= 0 && after < budget ? after : budget; };
    faults.failReadAfter = cap(faults.failReadAfter);
    faults.failSeekAfter = cap(faults.failSeekAfter);
    faults.failTellAfter = cap(faults.failTellAfter);
    stream.SetFaults(faults);

    ich6::test::Recorder recorder;
    host::DriverOptions options;
    options.maxReadCalls = ReadCallBound(bytes.size());
    if (policy == HostPolicy::kStopEverywhere) {
        options.stopAtBreak = [](uint64_t) { return true; };
        options.roundTripSaveData = true;
    }
    Outcome o;
    Watchdog watchdog(testing::UnitTest::GetInstance()->current_test_info()->name());
    o.result = host::Drive(ich6::test::LinkedFilterApi(), stream.host(), recorder, options);
    o.counters = stream.counters();
    return o;
}

// The checks every hostile file must pass, under the strict host.
void ExpectCleanEnd(const Bytes& bytes, HostPolicy policy, const host::StreamFaults& faults = {}) {
    SCOPED_TRACE(policy == HostPolicy::kStraight ? "host never stops" : "host stops at every break");
    // Counters start from zero for this drive, so the peak is its own (live
    // blocks are kept); the mark charges a leak or misuse to this drive.
    Ich6MemResetCounters();
    const ich6::test::HostMemoryMark mark;
    const Outcome o = DriveOnce(bytes, policy, faults);
    const Ich6MemStats mem = Ich6MemGetStats();
    EXPECT_FALSE(o.result.readLimitHit) << "no end of document after " << o.result.readCalls
                                        << " read calls for a file of " << bytes.size() << " bytes";
    const uint64_t bound = StreamCallBound(bytes.size(), policy);
    EXPECT_LE(o.counters.reads, bound) << "host reads out of proportion to the file size";
    EXPECT_LE(o.counters.seeks, bound) << "host seeks out of proportion to the file size";
    EXPECT_LE(o.counters.tells, bound) << "host tells out of proportion to the file size";
    EXPECT_LE(mem.allocations + mem.reallocations, MemoryRequestBound(bytes.size()))
        << "host memory requests out of proportion to the file size";
    EXPECT_LE(mem.peakBytes, MemoryPeakBound(bytes.size())) << "host memory out of proportion to the file size";
    mark.Check();
}

void ExpectCleanEndBothWays(const Bytes& bytes) {
    ExpectCleanEnd(bytes, HostPolicy::kStraight);
    ExpectCleanEnd(bytes, HostPolicy::kStopEverywhere);
}

// ---- the documents -------------------------------------------------------

TextBuilder SecondaryText() {
    return TextBuilder().Text("副文 secondary").Break('A').Attr(0x00400040).Text("text after it");
}

TextBuilder SubText() { return TextBuilder().Text("埋め込み文書の本文").Break('A').Text("second line"); }

Document SubDocument() {
    Document sub;
    sub.text() = SubText();
    sub.AddStyle(StyleEntry{});
    return sub;
}

// The main document's own part: index blocks inside the text and the
// streams, both attribute lists, every kind of unit of the text grammar,
// settings with page line, headers and footers.
Document MainPart(uint16_t version, ListPlacement lists) {
    Document doc;
    doc.layout().version = version;
    doc.layout().lists = lists;
    doc.layout().index.every = 8;
    TextBuilder& t = doc.text();
    t.Paragraph(ParagraphRecord().Style(1).Division(1, 2));
    for (int i = 0; i < 120; ++i) {
        t.Attr(i % 3 == 0 ? 0x00050010u : 0u).Text("一太郎の文書 hostile 123").Tab().Text("ｶﾅ");
        t.Break(i % 4 == 0 ? 'D' : 'A');
        if (i % 5 == 0) t.Paragraph(ParagraphRecord().Style(2).Spacing(3).Align(2).Indent(2, 1));
        if (i % 7 == 0) t.Block(BlockSpec{.width = 4}, TextBuilder().Text("枠の中").Break('A'));
        if (i % 11 == 0) {
            t.FontOverride(2).Text("A").CharAttribute(0x11, 0).Text("B");
            t.RuledLine(0x85).Extended(0xF5, 0x40).Control(0x0D);
            t.Block(BlockSpec{.long_header = true, .no_content = true, .width = 2, .kind = 0xE, .object = 1});
        }
    }
    RecordStream& s = doc.settings();
    s.Set(kTagPageLine, PageLine{}.Encode());
    s.Set(kTagPageLineDistance, PageLineDistance{}.Encode());
    s.Set(kTagPageRecord, PageRecord{}.Encode());
    HeaderFooterTexts texts;
    texts.texts[0] = Utf8ToSjis("見出し");
    texts.texts[1] = Utf8ToSjis("page ?");
    s.Set(kTagHeaderSettings, HeaderFooterSettings{}.Encode());
    s.Set(kTagHeaderText, texts.Encode());
    s.Set(kTagFooterSettings, HeaderFooterSettings{}.Encode());
    s.Set(kTagFooterText, texts.Encode());
    s.Set(kTagTextAttr, TextAttrs{}.Encode());
    return doc;
}

// Every structure the reader follows: the main part, a style stream with
// styles, an embedded sub-document and a secondary text. The hostile cases
// break one thing of it each.
Document FullDocument(uint16_t version = 3, ListPlacement lists = ListPlacement::kAfterText,
                      const Document& sub = SubDocument()) {
    Document doc = MainPart(version, lists);
    doc.AddStyle(StyleEntry{});
    StyleEntry second;
    second.fonts = {2, 1, 1, 2};
    second.flag_bits = 3;
    doc.AddStyle(second);
    doc.Embed(sub);
    doc.SecondaryText(SecondaryText());
    return doc;
}

// The full document built once per layout, for cases that patch its bytes.
const Bytes& FullBytes(uint16_t version = 3, ListPlacement lists = ListPlacement::kAfterText) {
    static std::map<std::pair<uint16_t, ListPlacement>, Bytes> built;
    auto it = built.find({version, lists});
    if (it == built.end())
        it = built.emplace(std::make_pair(version, lists), FullDocument(version, lists).BuildBytes()).first;
    return it->second;
}

// The full document's style stream written record by record instead of by
// AddStyle, Embed and SecondaryText, so that every record of it, the object
// list and the secondary text included, can be broken on its own. The object
// is a plain container behind the list, not placed around the main
// document's index blocks.
Document HandMadeStyleStream() {
    Document plain = MainPart(3, ListPlacement::kAfterText);
    StyleList list;
    list.styles = {StyleEntry{}, StyleEntry{}};
    Bytes object{0, 0, 0, 0};
    PutBytes(object, SubDocument().BuildBytes());
    const TextBuilder secondary = SecondaryText();
    RecordStream& styles = plain.styles();
    styles.Add(kTagStyleList, list.Encode());
    styles.Add(
        Record{.tag = kTagObjectList,
               .body = EncodeObjectList(
                   {ObjectListEntry{.kind = 1, .offset = 0, .length = static_cast<uint32_t>(object.size())}}, object),
               .paddable = false});
    styles.Add(Record{.tag = kTagSecondaryText, .body = secondary.bytes(), .paddable = false});
    styles.Add(kTagSecondaryRuns, EncodeSecondaryRuns(secondary.Runs()));
    return plain;
}

struct HostileCase {
    std::string name;
    std::function<Bytes()> build;
};

std::vector<HostileCase>& Cases() {
    static std::vector<HostileCase> cases;
    return cases;
}

void Add(std::string name, std::function<Bytes()> build) { Cases().push_back({std::move(name), std::move(build)}); }

// A case that changes the full document before building it.
void AddEdit(std::string name, std::function<void(Document&)> edit, uint16_t version = 3,
             ListPlacement lists = ListPlacement::kAfterText) {
    Add(std::move(name), [edit, version, lists] {
        Document doc = FullDocument(version, lists);
        edit(doc);
        return doc.Build().bytes;
    });
}

// A case whose embedded sub-document is broken.
void AddSub(std::string name, std::function<void(Document&)> edit) {
    Add(std::move(name), [edit] {
        Document sub = SubDocument();
        edit(sub);
        Document doc = FullDocument(3, ListPlacement::kAfterText, sub);
        doc.layout().index.every = 32;  // room for a larger sub-document between index blocks
        return doc.Build().bytes;
    });
}

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

const char* VersionName(uint16_t v) { return v == 2 ? "V2" : "V3"; }

void AddBlockSizeCases() {
    for (uint16_t size : {0, 1, 2, 3, 7, 100, 256, 511, 513, 1000, 1536, 4096, 32768, 65535})
        AddEdit("HeaderBlockSize" + std::to_string(size), [size](Document& d) { d.layout().header.block_size = size; });
    for (uint16_t size : {0, 1, 511, 65535})
        AddSub("SubDocumentBlockSize" + std::to_string(size),
               [size](Document& sub) { sub.layout().header.block_size = size; });
    for (uint16_t size : {1024, 2048})
        AddEdit("WriterBlockSize" + std::to_string(size), [size](Document& d) { d.layout().block_size = size; });
}

void AddVersionCases() {
    for (uint16_t v : {0, 1, 4, 0xFFFF})
        AddEdit("HeaderVersion" + std::to_string(v), [v](Document& d) { d.layout().header.version = v; });
    AddSub("SubDocumentVersion0", [](Document& sub) { sub.layout().header.version = 0; });
}

void AddIndexChainCases() {
    for (uint16_t v : {2, 3}) {
        for (ListPlacement lists : {ListPlacement::kAfterText, ListPlacement::kInterleaved}) {
            const std::string suffix =
                std::string(VersionName(v)) + (lists == ListPlacement::kInterleaved ? "Interleaved" : "");
            AddEdit(
                "IndexChainLoopsBack" + suffix, [](Document& d) { d.layout().hostile.loop_index_chain = true; }, v,
                lists);
            AddEdit(
                "ChainTablesUnterminated" + suffix,
                [](Document& d) { d.layout().hostile.unterminated_chain_tables = true; }, v, lists);
        }
        // The root index record sits right after the 256-byte header: pair 0
        // then pair 1, entries of 2 (version 2) or 4 bytes.
        const uint32_t w = v == 2 ? 2 : 4;
        auto put = [w](Bytes& b, uint32_t at, uint32_t value) {
            if (w == 2)
                SetU16(b, at, static_cast<uint16_t>(value));
            else
                SetU32(b, at, value);
        };
        auto patchRoot = [v, put](std::string name, std::vector<std::pair<int, uint32_t>> fields) {
            Add(name + VersionName(v), [v, put, fields] {
                Bytes b = FullBytes(v);
                for (auto [field, value] : fields) put(b, 256 + field * (v == 2 ? 2 : 4), value);
                return b;
            });
        };
        patchRoot("RootIndexPointsAtTheDirectoryBlock", {{2, 0}});
        patchRoot("RootIndexPointsOutsideFile", {{2, 0x00FFFFF0}, {3, 0x00FFFFFF}});
        patchRoot("RootIndexRunReversed", {{0, 50}, {1, 2}});
        patchRoot("RootIndexRunHuge", {{0, 0}, {1, 0xFFFFFFFE}});
        patchRoot("RootIndexNextBeforeRun", {{0, 8}, {1, 9}, {2, 1}});
    }
    // Found by fuzz_document: an index record whose run starts tens of
    // thousands of blocks after the previous one fills the skip list with
    // 65530 entries from a small file; every read that crossed them searched
    // the list once per block (quadratic, minutes of work).
    for (uint16_t v : {2, 3})
        Add(std::string("IndexGapFillsTheSkipList") + VersionName(v), [v] {
            const Built built = FullDocument(v).Build();
            if (built.report.index_blocks.empty()) throw std::runtime_error("no index block");
            Bytes b = built.bytes;
            const uint32_t at = 1536 + built.report.index_blocks[0] * 512;  // pair 0's first
            if (v == 2)
                SetU16(b, at, 0xFFF0);
            else
                SetU32(b, at, 0x00100000);
            return b;
        });
    AddSub("SubDocumentIndexChainLoopsBack", [](Document& sub) {
        sub.layout().index.every = 3;
        for (int i = 0; i < 200; ++i) sub.text().Text("埋め込み");
        sub.layout().hostile.loop_index_chain = true;
    });
    AddEdit("IndexBlocksWithGaps", [](Document& d) { d.layout().index.gap = 3; });
}

void AddDirectoryCases() {
    for (uint16_t n : {0, 17, 1024, 65535})
        AddEdit("DirectoryCount" + std::to_string(n), [n](Document& d) { d.layout().header.dir_count = n; });
    AddEdit("DirectoryMoreThanSixteenEntries", [](Document& d) {
        for (uint16_t i = 0; i < 20; ++i)
            d.layout().hostile.extra_entries.push_back(ExtraEntry{.id = static_cast<uint16_t>(100 + i), .type = 7});
        d.layout().dir_count = 40;
        d.layout().index.every = 8;  // the directory takes blocks 0 to 4
    });
    for (uint16_t cont : {0, 1, 0xFFFE})
        AddEdit("ContinuationBlock" + std::to_string(cont), [cont](Document& d) {
            d.layout().continued_directory = true;
            d.layout().header.cont_block = cont;
        });
    AddEdit("ContinuationCountsMoreThanSixteen", [](Document& d) {
        d.layout().continued_directory = true;
        d.layout().dir_count = 16;
        d.layout().first_part_entries = 16;
        d.layout().index.every = 16;  // the directory and its continuation take blocks 0 to 3
        for (uint16_t i = 0; i < 21; ++i)
            d.layout().hostile.extra_entries.push_back(
                ExtraEntry{.id = static_cast<uint16_t>(200 + i), .type = 9, .in_continuation = i >= 11});
    });
    for (uint16_t off : {0, 1, 0xFFFF})
        AddEdit("DataOffset" + std::to_string(off), [off](Document& d) { d.layout().header.data_offset = off; });

    // Every field of every directory entry made huge, one at a time. Entries
    // lie at 1536 + 64 i; start block at 8, length at 12 (version 2) or 16.
    for (uint16_t v : {2, 3}) {
        for (uint16_t type : {0, 2, 3, 15, 16}) {
            const std::string stream = "Type" + std::to_string(type) + "Stream";
            struct Field {
                const char* name;
                uint32_t at;
                uint32_t value;
            };
            const uint32_t lengthAt = v == 2 ? 12 : 16;
            for (Field f : {Field{"StartBlockHuge", 8, 0xFFFFFFF0u}, Field{"StartBlockPastEnd", 8, 4000},
                            Field{"LengthHuge", lengthAt, 0xFFFFFFF0u}, Field{"LengthZero", lengthAt, 0}}) {
                Add(stream + f.name + VersionName(v), [v, type, f] {
                    Bytes b = FullBytes(v);
                    // Directory entries lie at 1536 + 64 i: type at 2.
                    for (uint32_t at = 1536; at + 64 <= b.size() && GetU16(b, at) != 0xFFFF; at += 64)
                        if (GetU16(b, at + 2) == type) {
                            SetU32(b, at + f.at, f.value);
                            return b;
                        }
                    throw std::runtime_error("no directory entry of type " + std::to_string(type));
                });
            }
        }
    }
    // Accepted although the text stream claims to be far longer than the file.
    for (uint32_t len : {0x10000u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        AddEdit("TextLengthPastFile" + Hex(len), [len](Document& d) {
            d.layout().hostile.text_length_field = len;
            d.layout().hostile.text_header = len;
        });
    AddEdit("TextHeaderMismatch", [](Document& d) { d.layout().hostile.text_header = 12345; });
    AddEdit("TextStreamEmpty", [](Document& d) { d.text() = TextBuilder(); });
    for (uint32_t len : {1u, 2u, 3u, 4u})
        AddEdit("TextLength" + std::to_string(len), [len](Document& d) {
            d.layout().hostile.text_length_field = len;
            d.layout().hostile.text_header = len;
        });
}

// Every record of both record streams: lengths that the walk must survive,
// and bodies shorter than anything read from them.
void AddRecordCases() {
    struct StreamKind {
        const char* name;
        bool style;
    };
    Document probe = HandMadeStyleStream();
    for (StreamKind k : {StreamKind{"Settings", false}, StreamKind{"Style", true}}) {
        const std::vector<Record>& records = k.style ? probe.styles().records() : probe.settings().records();
        for (size_t i = 0; i < records.size(); ++i) {
            auto edit = [k, i](std::function<void(Record&)> change) {
                return [k, i, change] {
                    Document d = HandMadeStyleStream();
                    change((k.style ? d.styles() : d.settings()).records()[i]);
                    return d.Build().bytes;
                };
            };
            const std::string base = std::string(k.name) + "Record" + Hex(records[i].tag);
            struct Len {
                const char* name;
                uint32_t value;
            };
            for (Len l : {Len{"LengthZero", 0}, Len{"LengthFive", 5}, Len{"LengthPastStream", 0x10000},
                          Len{"LengthHuge", 0xFFFFFFFFu}, Len{"LengthNegative", 0x80000000u}})
                Add(base + l.name, edit([l](Record& r) { r.length = l.value; }));
            Add(base + "BodyEmpty", edit([](Record& r) { r.body.clear(); }));
            Add(base + "BodyOneByte", edit([](Record& r) { r.body.resize(1); }));
            Add(base + "BodyHalf", edit([](Record& r) { r.body.resize(r.body.size() / 2); }));
        }
    }
    for (uint32_t len : {0u, 1u, 2u, 3u, 5u, 0xFFFFFFFFu}) {
        AddEdit("SettingsStreamLength" + Hex(len), [len](Document& d) { d.settings().LengthField(len); });
        AddEdit("StyleStreamLength" + Hex(len), [len](Document& d) { d.styles().LengthField(len); });
    }
    AddEdit("SettingsStreamTrailingGarbage", [](Document& d) { d.settings().Trailer(Bytes{0x61, 0x30, 0x02}); });
    AddEdit("StyleStreamTrailingGarbage", [](Document& d) { d.styles().Trailer(Bytes{0x02, 0x41, 0xFF, 0xFF}); });
    AddEdit("NoSettingsStream", [](Document& d) { d.NoSettings(); });
}

void AddListCases() {
    for (uint32_t n : {0x100u, 0xFFFFu, 0xFFFFFFFFu})
        AddEdit("StyleListCount" + Hex(n), [n](Document& d) {
            StyleList list;
            list.styles = {StyleEntry{}, StyleEntry{}};
            list.count = n;
            d.styles().Set(kTagStyleList, list.Encode());
        });
    AddEdit("StyleListManyStyles", [](Document& d) {
        StyleList list;
        list.styles.resize(600);
        d.styles().Set(kTagStyleList, list.Encode());
    });
    for (uint16_t n : {2, 0x100, 0xFFFF})
        AddEdit("ObjectListCount" + Hex(n), [n](Document& d) {
            Bytes data{0, 0, 0, 0};
            PutBytes(data, SubDocument().BuildBytes());
            Bytes body = EncodeObjectList({ObjectListEntry{.kind = 1, .offset = 0, .length = 100}}, data);
            SetU16(body, 0, n);
            d.styles().Add(kTagObjectList, body);
        });
    AddEdit("ObjectListDuplicatesAndKinds", [](Document& d) {
        for (uint16_t k : {0, 1, 2, 1, 0xFFFF})
            d.AddObjectListEntry(ObjectListEntry{.kind = k, .offset = 8, .length = 64});
    });
    AddEdit("ObjectListManyEntries", [](Document& d) {
        for (uint32_t i = 1; i <= 300; ++i)
            d.AddObjectListEntry(ObjectListEntry{.kind = 1, .offset = i * 7, .length = 64});
    });
    AddEdit("FontListPartialEntry", [](Document& d) {
        Bytes body = FontList{}.Encode();
        body.resize(body.size() + 17, 0x41);
        d.settings().Set(kTagFontList, body);
    });
    AddEdit("FontNameWithoutEnd", [](Document& d) {
        FontList fonts;
        fonts.fonts = {{1, Bytes(32, 0x82)}, {2, Bytes(32, 'x')}};
        d.settings().Set(kTagFontList, fonts.Encode());
    });
    for (int count : {33, 255})
        AddEdit("TabCount" + std::to_string(count), [count](Document& d) {
            TabStops tabs;
            tabs.increments = std::vector<uint8_t>(32, 9);
            tabs.count = count;
            d.settings().Set(kTagTabStops, tabs.Encode());
        });
    AddEdit("HeaderTextsWithoutEnd", [](Document& d) {
        HeaderFooterTexts texts;
        for (Bytes& t : texts.texts) t = Bytes(51, 0x82);
        d.settings().Set(kTagHeaderText, texts.Encode());
        d.settings().Set(kTagFooterText, texts.Encode());
        PageLine line;
        line.text = Bytes(12, 0x82);
        d.settings().Set(kTagPageLine, line.Encode());
    });
}

void AddRunCases() {
    AddEdit("MainRunLengthsZero", [](Document& d) { d.text().SetRuns({{0, 0}, {0x10, 0}, {0, 0}}); });
    AddEdit("MainRunLengthHuge", [](Document& d) { d.text().SetRuns({{0x10, 0xFFFFFFFFu}}); });
    AddEdit("MainRunsEndEarly", [](Document& d) { d.text().SetRuns({{0x10, 10}}); });
    AddEdit("MainRunsEmpty", [](Document& d) { d.text().SetRuns({}); });
    AddEdit("MainRunsThenZeros", [](Document& d) {
        std::vector<AttributeRun> runs{{0x40, 20}};
        runs.resize(400, AttributeRun{0x10, 0});
        d.text().SetRuns(runs);
    });
    AddEdit("SecondaryRunLengthsZero", [](Document& d) {
        d.SecondaryText(
            TextBuilder().Text("副文 secondary text").Break('A').Text("again").SetRuns({{0, 0}, {0x10, 0}}));
    });
    AddEdit("SecondaryRunsEmpty",
            [](Document& d) { d.SecondaryText(TextBuilder().Text("副文 secondary text without runs").SetRuns({})); });
    AddEdit("SecondaryRunTableTruncated", [](Document& d) {
        d.SecondaryText(TextBuilder().Text("副文 secondary text").SetRuns({{0, 3}}));
        d.styles().Set(kTagSecondaryRuns, Bytes{1, 2, 3});
    });
    AddEdit("SecondaryTextBodyEmpty", [](Document& d) { d.styles().Set(kTagSecondaryText, Bytes{}); });
    AddEdit("SecondaryTextNineBytes", [](Document& d) { d.SecondaryText(TextBuilder().Text("123456789")); });
}

// Units of the text grammar with lengths that do not move on, or that reach
// past everything.
void AddUnitCases() {
    auto text = [](std::string name, std::function<void(TextBuilder&)> f) {
        AddEdit(name, [f](Document& d) { f(d.text()); });
        AddEdit("Secondary" + name, [f](Document& d) {
            TextBuilder t;
            t.Text("前");
            f(t);
            t.Text("後 the end of the secondary text");
            d.SecondaryText(t);
        });
        AddSub("SubDocument" + name, [f](Document& sub) {
            f(sub.text());
            sub.text().Text("後");
        });
    };
    text("ParagraphRecordLengthZero", [](TextBuilder& t) { t.Paragraph(ParagraphRecord().Style(1).Length(0)); });
    text("ParagraphRecordLengthOne", [](TextBuilder& t) { t.Paragraph(ParagraphRecord().Style(1).Length(1)); });
    text("ParagraphRecordLengthHuge", [](TextBuilder& t) { t.Paragraph(ParagraphRecord().Style(1).Length(255)); });
    text("ParagraphItemPastRecord", [](TextBuilder& t) {
        t.Paragraph(ParagraphRecord().Item(5, Bytes{1, 2}).Item(4, Bytes(40, 7)).Length(6));
    });
    text("ParagraphDivisionCountHuge", [](TextBuilder& t) {
        t.Paragraph(ParagraphRecord().Division(1, 255)).Paragraph(ParagraphRecord().Division(1, 254));
    });
    text("ParagraphAtEndOfText", [](TextBuilder& t) { t.Raw(Bytes{0x1F, 0x00, 0xF0}); });
    text("BlockRecordTotalZero",
         [](TextBuilder& t) { t.Block(BlockSpec{.long_header = true, .no_content = true, .width = 3, .total = 0}); });
    text("BlockRecordShortTotalZero",
         [](TextBuilder& t) { t.Block(BlockSpec{.width = 3, .total = 0}, TextBuilder().Text("x")); });
    text("BlockRecordTotalHuge", [](TextBuilder& t) {
        t.Block(BlockSpec{.long_header = true, .no_content = true, .width = 3, .total = 0xFFFF});
    });
    text("BlockWidthHuge", [](TextBuilder& t) {
        t.Block(BlockSpec{.width = 0x7FFF}, TextBuilder().Text("a"));
        t.Block(BlockSpec{.width = 0xFFFF}, TextBuilder().Text("b"));
    });
    text("BlockExtraBytesHuge", [](TextBuilder& t) {
        Bytes r = EncodeBlockHeader(BlockSpec{.long_header = true, .width = 1, .more_flags = 0x02}, 40);
        r.resize(30, 0);
        SetU16(r, 28, 0xFFFF);
        t.Raw(r).Text("after");
    });
    text("BlocksNestedFiveDeep", [](TextBuilder& t) {
        TextBuilder inner = TextBuilder().Text("芯");
        for (int i = 0; i < 5; ++i) inner = TextBuilder().Block(BlockSpec{.width = 2}, inner);
        t.Append(inner);
    });
    text("BlocksNestedTwentyDeep", [](TextBuilder& t) {
        TextBuilder inner = TextBuilder().Text("芯").Break('A');
        for (int i = 0; i < 20; ++i) inner = TextBuilder().Block(BlockSpec{.long_header = true, .width = 1}, inner);
        t.Append(inner);
    });
    text("BlockContentWithoutLevel", [](TextBuilder& t) { t.BlockContent(BlockContentSpec{.width = 5}); });
    text("BlockContentTotalZero", [](TextBuilder& t) {
        t.Block(BlockSpec{.width = 4}, TextBuilder().BlockContent(BlockContentSpec{.width = 1, .kind = 1, .total = 0}));
    });
    text("BlockContentCoversPastText", [](TextBuilder& t) {
        t.Block(BlockSpec{.width = 4},
                TextBuilder().BlockContent(BlockContentSpec{.width = 1, .kind = 1, .total = 0xFFFF}));
    });
    text("FrameLeftOpen", [](TextBuilder& t) {
        t.Block(BlockSpec{.long_header = true, .width = 1, .kind = 0xF, .object = 3}, TextBuilder().Text("枠"));
    });
    text("AnchorOfMissingObject", [](TextBuilder& t) {
        t.Block(BlockSpec{.long_header = true, .no_content = true, .kind = 0xE, .object = 0xFFFF});
    });
    text("CodesAtEndOfText", [](TextBuilder& t) { t.Raw(Bytes{0x11}); });
    text("LeadByteAtEndOfText", [](TextBuilder& t) { t.Raw(Bytes{0x82}); });
    text("BlockHeaderAtEndOfText", [](TextBuilder& t) { t.Raw(Bytes{0x1E, 0x01, 0x40, 0x00}); });
    text("EveryByteValue", [](TextBuilder& t) {
        Bytes all;
        for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
        t.Raw(all);
    });
}

void AddObjectCases() {
    struct Entry {
        const char* name;
        uint32_t offset;
        uint32_t length;
    };
    for (Entry e : {Entry{"ObjectOffsetPastEnd", 0x7FFFFFF0u, 100}, Entry{"ObjectOffsetWraps", 0xFFFFFFF0u, 0x40},
                    Entry{"ObjectLengthHuge", 4, 0xFFFFFFFFu}, Entry{"ObjectLengthZero", 12, 0},
                    Entry{"ObjectInsideList", 0xFFFFFFF8u, 8}})
        AddEdit(e.name, [e](Document& d) {
            d.AddObjectListEntry(ObjectListEntry{.kind = 1, .offset = e.offset, .length = e.length});
        });
    AddSub("SubDocumentTextPastFile", [](Document& sub) {
        sub.layout().hostile.text_length_field = 0x7FFFFFF0;
        sub.layout().hostile.text_header = 0x7FFFFFF0;
    });
    AddSub("SubDocumentStreamsOutside", [](Document& sub) {
        for (uint16_t type : {0, 2, 3, 15, 16})
            sub.layout().hostile.extra_entries.push_back(
                ExtraEntry{.id = 50, .type = type, .start_block = 0x00FFFFFF, .length = 0x7FFFFFFF});
        sub.layout().dir_count = 16;
    });
    AddSub("SubDocumentDirectoryCountHuge", [](Document& sub) { sub.layout().header.dir_count = 0xFFFF; });
    AddSub("SubDocumentWithOwnObjects", [](Document& sub) {
        sub.Embed(SubDocument());
        sub.SecondaryText(TextBuilder().Text("sub secondary text here"));
    });
    AddEdit("ManySubDocuments", [](Document& d) {
        for (int i = 0; i < 40; ++i) d.Embed(SubDocument());
    });
}

const std::vector<HostileCase>& AllCases() {
    if (Cases().empty()) {
        AddBlockSizeCases();
        AddVersionCases();
        AddIndexChainCases();
        AddDirectoryCases();
        AddRecordCases();
        AddListCases();
        AddRunCases();
        AddUnitCases();
        AddObjectCases();
    }
    return Cases();
}

class HostileDocument : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileDocument, EndsCleanly) {
    Bytes bytes;
    ASSERT_NO_THROW(bytes = GetParam().build()) << "the writer could not build the case";
    ExpectCleanEndBothWays(bytes);
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileDocument, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// ---- truncation ----------------------------------------------------------

// Every offset at which one structure ends and the next begins, and the
// bytes on either side of it.
std::set<uint32_t> StructuralBoundaries(const Built& built, uint16_t blockSize) {
    std::set<uint32_t> at{0, 1, 4, 0x12, 0xE0, 0xEC, 255, 256, 257, 256 + 16, 256 + 32, 1535, 1536};
    const LayoutReport& r = built.report;
    for (uint32_t i = 0; i <= r.streams.size() + 1; ++i) at.insert(1536 + 64 * i);
    for (uint32_t b = 0; b <= r.block_count; ++b) at.insert(1536 + b * blockSize);
    for (const StreamPlacement& s : r.streams) {
        at.insert(s.abs_offset);
        at.insert(s.abs_offset + 4);
        at.insert(s.abs_offset + 10);
    }
    for (uint32_t o : r.object_offsets)
        for (uint32_t d : {0u, 4u, 4u + 256u, 4u + 1536u, 4u + 1536u + 64u}) at.insert(o + d);
    std::set<uint32_t> around;
    for (uint32_t a : at)
        for (int64_t d : {-1, 0, 1}) {
            const int64_t x = static_cast<int64_t>(a) + d;
            if (x >= 0 && x < static_cast<int64_t>(built.bytes.size())) around.insert(static_cast<uint32_t>(x));
        }
    return around;
}

TEST(HostileDocumentTruncated, AtEveryStructuralBoundary) {
    for (uint16_t v : {2, 3}) {
        for (ListPlacement lists : {ListPlacement::kAfterText, ListPlacement::kInterleaved}) {
            const Document doc = FullDocument(v, lists);
            const Built built = doc.Build();
            for (uint32_t n : StructuralBoundaries(built, doc.layout().block_size)) {
                SCOPED_TRACE("version " + std::to_string(v) + ", truncated to " + std::to_string(n) + " of " +
                             std::to_string(built.bytes.size()) + " bytes");
                const Bytes cut(built.bytes.begin(), built.bytes.begin() + n);
                ExpectCleanEndBothWays(cut);
                if (HasFailure()) return;  // one report is enough; the rest would repeat it
            }
        }
    }
}

// ---- failing host services ---------------------------------------------

host::StreamCounters CleanRunCounters(const Bytes& bytes) {
    host::BufferStream stream(bytes);
    ich6::test::Recorder recorder;
    host::Drive(ich6::test::LinkedFilterApi(), stream.host(), recorder, {});
    return stream.counters();
}

TEST(HostileDocumentStreamFaults, ReadsFailFromEveryPoint) {
    const Bytes& bytes = FullBytes();
    const host::StreamCounters clean = CleanRunCounters(bytes);
    ASSERT_GT(clean.reads, 10u);
    for (uint64_t n = 0; n <= clean.reads; ++n) {
        SCOPED_TRACE("reads fail after " + std::to_string(n));
        ExpectCleanEnd(bytes, n % 2 ? HostPolicy::kStopEverywhere : HostPolicy::kStraight,
                       host::StreamFaults{.failReadAfter = static_cast<int64_t>(n)});
        if (HasFailure()) return;
    }
}

TEST(HostileDocumentStreamFaults, SeeksFailFromEveryPoint) {
    const Bytes& bytes = FullBytes();
    const host::StreamCounters clean = CleanRunCounters(bytes);
    ASSERT_GT(clean.seeks, 10u);
    for (uint64_t n = 0; n <= clean.seeks; ++n) {
        SCOPED_TRACE("seeks fail after " + std::to_string(n));
        ExpectCleanEnd(bytes, n % 2 ? HostPolicy::kStopEverywhere : HostPolicy::kStraight,
                       host::StreamFaults{.failSeekAfter = static_cast<int64_t>(n)});
        if (HasFailure()) return;
    }
}

TEST(HostileDocumentStreamFaults, TellsFailFromEveryPoint) {
    const Bytes& bytes = FullBytes();
    const host::StreamCounters clean = CleanRunCounters(bytes);
    ASSERT_GT(clean.tells, 2u);
    for (uint64_t n = 0; n <= clean.tells; ++n) {
        SCOPED_TRACE("tells fail after " + std::to_string(n));
        ExpectCleanEnd(bytes, n % 2 ? HostPolicy::kStopEverywhere : HostPolicy::kStraight,
                       host::StreamFaults{.failTellAfter = static_cast<int64_t>(n)});
        if (HasFailure()) return;
    }
}

TEST(HostileDocumentStreamFaults, ShortReads) {
    const Bytes& bytes = FullBytes(2, ListPlacement::kInterleaved);
    for (uint32_t chunk : {1u, 3u, 100u, 511u}) {
        SCOPED_TRACE("reads deliver at most " + std::to_string(chunk) + " bytes");
        ExpectCleanEnd(bytes, HostPolicy::kStopEverywhere, host::StreamFaults{.maxReadChunk = chunk});
        ExpectCleanEnd(bytes, HostPolicy::kStraight, host::StreamFaults{.maxReadChunk = chunk});
    }
}

TEST(HostileDocumentAllocations, RefusedAtEveryStep) {
    for (const Bytes* doc : {&FullBytes(), &FullBytes(2, ListPlacement::kInterleaved)}) {
        const Bytes& bytes = *doc;
        uint64_t requests = 0;
        {
            const Ich6MemStats before = Ich6MemGetStats();
            DriveOnce(bytes, HostPolicy::kStopEverywhere, {});
            const Ich6MemStats after = Ich6MemGetStats();
            requests = after.allocations + after.reallocations - before.allocations - before.reallocations;
        }
        ASSERT_GT(requests, 5u);
        for (uint64_t n = 1; n <= requests + 1; ++n) {
            SCOPED_TRACE("allocation request " + std::to_string(n) + " of " + std::to_string(requests) + " refused");
            for (HostPolicy policy : {HostPolicy::kStraight, HostPolicy::kStopEverywhere}) {
                const ich6::test::HostMemoryMark mark;
                Ich6MemFailAt(n);
                const Outcome o = DriveOnce(bytes, policy, {});
                Ich6MemFailAt(0);
                EXPECT_FALSE(o.result.readLimitHit);
                mark.Check();
            }
            if (HasFailure()) return;
        }
    }
}

// ---- a host that goes back ------------------------------------------------

// The host may put back any reading position it took from the document, not
// only the latest, and may call read again after the end; reading on must
// stay safe and come to an end. (Whether an older position repeats the same
// output is not promised.)
TEST(HostileDocumentHost, PutsBackOlderPositionsAndReadsPastTheEnd) {
    const host::FilterApi api = ich6::test::LinkedFilterApi();
    for (const Bytes* doc : {&FullBytes(), &FullBytes(2, ListPlacement::kInterleaved)}) {
        for (size_t back : {1u, 3u, 8u}) {
            SCOPED_TRACE("going back " + std::to_string(back) + " positions");
            host::BufferStream stream(*doc);
            ich6::test::Recorder recorder;
            recorder.StopAtEveryBreak();
            host::RoutineContext context;
            FilterProc* proc = api.VwAllocProc();
            ASSERT_NE(proc, nullptr);
            host::InstallRoutines(api, proc, recorder, context);
            FileInfo info{};
            ASSERT_EQ(api.VwStreamOpen(stream.host(), 0, 0, &info, proc), static_cast<uint32_t>(ICH6_OPEN_ACCEPTED));
            api.VwStreamSection(0, proc);

            std::vector<std::vector<uint8_t>> positions;
            int rewinds = 0;
            bool ended = false;
            const uint64_t bound = 6 * ReadCallBound(doc->size());
            Watchdog watchdog("going back");
            for (uint64_t calls = 0; calls < bound && !ended; ++calls) {
                ended = api.VwStreamRead(0, proc) == ICH6_READ_END;
                std::vector<uint8_t> position(ICH6_SAVE_DATA_SIZE);
                api.VwGetData(position.data(), proc);
                positions.push_back(position);
                if (!ended && positions.size() % 10 == 0 && rewinds < 5 && positions.size() > back) {
                    api.VwSetData(positions[positions.size() - 1 - back].data(), proc);
                    ++rewinds;
                }
            }
            EXPECT_TRUE(ended) << "no end after going back " << rewinds << " times";
            EXPECT_GT(rewinds, 0) << "the document stopped too rarely to go back";
            api.VwStreamRead(0, proc);
            api.VwStreamRead(0, proc);
            api.VwStreamClose(0, proc);
            api.VwStreamClose(0, proc);  // a second close releases nothing twice
            api.VwFreeProc(proc);
            context.RethrowIfFailed();
        }
    }
}

}  // namespace
