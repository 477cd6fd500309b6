// Writes the seed corpora of the fuzz targets, all made by the document
// writer (nothing of it is committed):
//   DIR/document/   whole documents: random ones of every version, block size
//                   and grammar, and documents with sub-documents, headers
//                   and footers and a secondary text
//   DIR/container/  the same documents (the container target reads them too)
//   DIR/interpreter/ a mode byte followed by raw text-stream bytes
//   DIR/conversion/ the documents, and documents whose text, font names
//                   and header and footer items hold markup characters
// Usage: ich6_fuzz_seeds DIR
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "writer/document.h"
#include "writer/random_document.h"
#include "writer/shift_jis.h"

namespace {

using namespace ich6::writer;
namespace fs = std::filesystem;

// Documents larger than the fuzz runs' -max_len would be cut by libFuzzer.
constexpr size_t kMaxSeed = 60000;

void Put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    if (bytes.size() > kMaxSeed) return;
    WriteFileAtomically((dir / name).string(), bytes);
}

TextBuilder SubText(int n) {
    TextBuilder t;
    for (int i = 0; i < n; ++i) t.Text("埋め込み文書 sub").Break('A');
    return t;
}

std::vector<std::pair<std::string, Document>> HandMadeDocuments() {
    std::vector<std::pair<std::string, Document>> docs;
    for (uint16_t version : {2, 3}) {
        Document doc;
        doc.layout().version = version;
        doc.layout().index.every = 4;
        doc.layout().lists = version == 2 ? ListPlacement::kInterleaved : ListPlacement::kAfterText;
        TextBuilder& t = doc.text();
        t.Paragraph(ParagraphRecord().Style(1).Division(1, 2));
        for (int i = 0; i < 30; ++i) {
            t.Attr(i % 3 ? 0u : 0x00050010u).Text("一太郎 seed 0123").Tab().Break(i % 4 ? 'A' : 'D');
            if (i % 6 == 0) t.Block(BlockSpec{.width = 3}, TextBuilder().Text("枠"));
            if (i % 9 == 0)
                t.Block(BlockSpec{.long_header = true, .width = 1, .kind = 0xF, .object = 1},
                        TextBuilder().Text("frame"));
        }
        RecordStream& s = doc.settings();
        s.Set(kTagPageLine, PageLine{}.Encode());
        s.Set(kTagPageLineDistance, PageLineDistance{}.Encode());
        s.Set(kTagPageRecord, PageRecord{}.Encode());
        HeaderFooterTexts texts;
        texts.texts[0] = Utf8ToSjis("見出し");
        s.Set(kTagHeaderSettings, HeaderFooterSettings{}.Encode());
        s.Set(kTagHeaderText, texts.Encode());
        s.Set(kTagFooterSettings, HeaderFooterSettings{}.Encode());
        s.Set(kTagFooterText, texts.Encode());
        s.Set(kTagTextAttr, TextAttrs{}.Encode());
        doc.AddStyle(StyleEntry{});
        doc.AddStyle(StyleEntry{});
        Document sub;
        sub.layout().version = version;
        sub.text() = SubText(5);
        sub.AddStyle(StyleEntry{});
        doc.Embed(sub).Embed(sub);
        doc.SecondaryText(TextBuilder().Text("副文 secondary").Break('A').Text("more of it"));
        docs.emplace_back("full-v" + std::to_string(version), doc);
    }
    Document plain;
    plain.text().Text("short");
    docs.emplace_back("short", plain);
    return docs;
}

// Text that breaks a page or a JSON string when it is not escaped.
constexpr const char* kMarkup[] = {"<script>alert(\"x\")</script>", "Tom & Jerry's \"quote\"", "</p></body>&amp;<!--",
                                   "a\\b\"c</style>"};

std::vector<std::pair<std::string, Document>> MarkupDocuments() {
    std::vector<std::pair<std::string, Document>> docs;
    for (uint16_t version : {2, 3}) {
        Document doc;
        doc.layout().version = version;
        TextBuilder& t = doc.text();
        for (const char* m : kMarkup) t.Text(m).Tab().Text(m).Break('A');
        RecordStream& s = doc.settings();
        FontList fonts;
        fonts.fonts.clear();
        uint16_t number = 1;
        for (const char* m : kMarkup) fonts.fonts.push_back({number++, FontName(std::string(m).substr(0, 30))});
        s.Set(kTagFontList, fonts.Encode());
        // Every character class and every header and footer item in one of
        // those fonts, so their names reach the style sheet.
        DefaultStyle style;
        style.fonts = {1, 2, 3, 4};
        s.Set(kTagDefaultStyle, style.Encode());
        TextAttrs attrs;
        for (size_t i = 0; i < attrs.entries.size(); ++i)
            attrs.entries[i].fonts = {static_cast<uint16_t>(1 + i % 4), 2, 3, 4};
        HeaderFooterTexts texts;
        for (size_t i = 0; i < 4; ++i) texts.texts[i] = Utf8ToSjis(std::string(kMarkup[i]).substr(0, 40));
        HeaderFooterSettings items;
        items.item_flags = {0x00, 0x01, 0x02, 0x0F};  // three items, selector 0
        s.Set(kTagHeaderSettings, items.Encode());
        s.Set(kTagHeaderText, texts.Encode());
        s.Set(kTagFooterSettings, items.Encode());
        s.Set(kTagFooterText, texts.Encode());
        s.Set(kTagTextAttr, attrs.Encode());
        PageLine line;
        line.text = {'<', '&', '"', '\'', '>'};
        s.Set(kTagPageLine, line.Encode());
        doc.AddStyle(StyleEntry{});
        Document sub;
        sub.layout().version = version;
        sub.text().Text(kMarkup[0]).Break('A');
        doc.Embed(sub);
        doc.SecondaryText(TextBuilder().Text(kMarkup[1]).Break('A'));
        docs.emplace_back("markup-v" + std::to_string(version), doc);
    }
    return docs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ich6_fuzz_seeds DIR\n");
        return 4;
    }
    try {
        const fs::path root = argv[1];
        for (const char* sub : {"document", "container", "interpreter", "conversion"})
            fs::create_directories(root / sub);
        auto addDocument = [&](const std::string& name, const Built& built) {
            Put(root / "document", name, built.bytes);
            Put(root / "container", name, built.bytes);
            Put(root / "conversion", name, built.bytes);
            // The interpreter seed: mode 0 (main text), the text after its
            // 4-byte stream header, and the same as secondary text (mode 1).
            for (uint8_t mode : {0, 1}) {
                Bytes seed{mode};
                const Bytes& s = built.text_stream;
                seed.insert(seed.end(), s.begin() + (s.size() >= 4 ? 4 : 0), s.end());
                if (seed.size() > 8192) seed.resize(8192);
                Put(root / "interpreter", name + "-mode" + std::to_string(mode), seed);
            }
        };
        for (auto& [name, doc] : HandMadeDocuments()) addDocument(name, doc.Build());
        for (auto& [name, doc] : MarkupDocuments()) Put(root / "conversion", name, doc.Build().bytes);
        for (uint64_t seed = 1; seed <= 36; ++seed) {
            RandomOptions o;
            o.seed = seed;
            o.approx_size = 500 + (seed * 997) % 12000;
            o.grammar = seed % 5 != 0;
            o.records = seed % 7 != 0;
            o.index_blocks = seed % 3 != 0;
            o.interleave_lists = seed % 2 == 0;
            o.mean_run_length = static_cast<uint32_t>(4 + seed % 40);
            addDocument("random-" + std::to_string(seed), MakeRandomDocument(o).document.Build());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ich6_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
