/*
 * Builds a pseudo-random document from a seed and options: first the layout, then the text with
 * its breaks and attributes, then optional settings, styles, a secondary text and an embedded
 * document. The layout comes first because the text size limits and list placement depend on its
 * block size. All choices draw from one Rng in turn, so adding, dropping or moving a draw changes
 * what the later ones yield for a given seed.
 */
#include "writer/random_document.h"

#include <algorithm>
#include <array>

#include "writer/settings_records.h"
#include "writer/style_records.h"

namespace ich6::writer {

namespace {

// splitmix64: small, fast and the same everywhere.
class Rng {
public:
    // The multiplier is odd, so different seeds give different starting states modulo 2^64.
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t Next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. For n = 0 it returns 0 without drawing, so the state does not advance.
    uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
    // The top 53 bits divided by 2^53 give a double in [0, 1), so p = 0 never succeeds and p = 1
    // always does; both still use up a draw.
    bool Chance(double p) { return (Next() >> 11) * (1.0 / 9007199254740992.0) < p; }
    template <class T, size_t N>
    T Pick(const std::array<T, N>& a) {
        return a[Below(N)];
    }

private:
    uint64_t s_;
};

// Assigned double-byte codes: hiragana, katakana and the level 1 kanji rows.
uint16_t DoubleByteChar(Rng& r) {
    // Four in ten are hiragana, one in ten katakana and the other half kanji.
    uint32_t k = r.Below(10);
    if (k < 4) return static_cast<uint16_t>(0x829F + r.Below(0x82F1 - 0x829F + 1));
    if (k < 5) {
        uint16_t c = static_cast<uint16_t>(0x8340 + r.Below(0x8396 - 0x8340 + 1));
        // 0x7F is not a valid Shift-JIS trail byte, so that code becomes its neighbour.
        return c == 0x837F ? 0x8380 : c;
    }
    uint8_t lead = static_cast<uint8_t>(0x89 + r.Below(0x97 - 0x89 + 1));
    // The 188 valid trail bytes lie on both sides of 0x7F: t = 62 gives 0x7E, t = 63 gives 0x80
    // and t = 187 gives 0xFC.
    uint32_t t = r.Below(0x7E - 0x40 + 1 + 0xFC - 0x80 + 1);
    uint8_t trail = static_cast<uint8_t>(t <= 0x7E - 0x40 ? 0x40 + t : 0x80 + t - (0x7E - 0x40 + 1));
    return static_cast<uint16_t>(lead << 8 | trail);
}

uint8_t SingleByteChar(Rng& r) {
    if (r.Chance(0.15)) return static_cast<uint8_t>(0xA1 + r.Below(0xDF - 0xA1 + 1));
    if (r.Chance(0.15)) return ' ';
    return static_cast<uint8_t>(0x21 + r.Below(0x7E - 0x21 + 1));
}

// Pick chooses by position, so a repeated entry weighs more: 0 comes up in a quarter of the picks
// here, and 'A' in half of those from kBreaks.
constexpr std::array<uint32_t, 8> kAttrValues = {0, 0, 0x10, 0x40, 0x00020000, 0x00050010, 0x01000000, 0x00400000};
constexpr std::array<uint8_t, 6> kRuled = {0x20, 0x80, 0x85, 0x8F, 0x2A, 0x21};
constexpr std::array<uint8_t, 6> kControls = {0x0D, 0x0A, 0x01, 0x1B, 0x1D, 0x13};
constexpr std::array<char, 8> kBreaks = {'A', 'A', 'A', 'A', 'B', 'C', 'E', 'H'};

// `n` counts characters, not bytes; double-byte and single-byte ones are equally likely.
void SmallText(Rng& r, TextBuilder& t, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (r.Chance(0.5))
            t.Char(DoubleByteChar(r));
        else
            t.Char(SingleByteChar(r));
    }
}

// Appends one unit, each of the nine kinds being equally likely. A unit's size varies, so the
// caller measures how far the text grew.
void GrammarUnit(Rng& r, TextBuilder& t) {
    switch (r.Below(9)) {
        case 0: t.Tab(); break;
        case 1: t.Control(r.Pick(kControls)); break;
        case 2: t.RuledLine(r.Pick(kRuled)); break;
        case 3: t.Extended(static_cast<uint8_t>(0xF5 + r.Below(5)), static_cast<uint8_t>(0x40 + r.Below(0xBC))); break;
        case 4: t.FontOverride(static_cast<uint16_t>(r.Below(3) ? kFontMincho : kFontSerif)); break;
        case 5: t.CharAttribute(r.Chance(0.5) ? 0x11 : 0x22, 0); break;
        case 6: {
            ParagraphRecord p;
            p.Style(static_cast<uint8_t>(r.Below(3)));
            if (r.Chance(0.5)) p.Align(static_cast<uint8_t>(r.Below(3)));
            if (r.Chance(0.3)) p.Spacing(static_cast<uint16_t>(2 + r.Below(5)));
            if (r.Chance(0.2)) p.Indent(static_cast<uint8_t>(r.Below(40)), static_cast<uint8_t>(r.Below(40)));
            t.Paragraph(p);
            break;
        }
        case 7: {
            TextBuilder content;
            SmallText(r, content, 1 + r.Below(6));
            BlockSpec spec;
            spec.width = static_cast<uint16_t>(r.Below(5));
            t.Block(spec, content);
            break;
        }
        default: {
            BlockSpec spec;
            spec.long_header = true;
            spec.no_content = true;
            spec.width = static_cast<uint16_t>(r.Below(4));
            t.Block(spec);
            break;
        }
    }
}

}  // namespace

RandomDocument MakeRandomDocument(const RandomOptions& in) {
    RandomOptions o = in;
    Rng r(o.seed);
    constexpr std::array<uint16_t, 3> kSizes = {512, 1024, 2048};
    if (!o.block_size) o.block_size = r.Pick(kSizes);
    // Version 2 index records name blocks in 16 bits.
    bool big = o.approx_size / *o.block_size > 40000;
    // The block size must be settled before this, as `big` divides by it. The threshold of 40000
    // text blocks leaves room below the 16-bit limit for the other streams. A version given in the
    // options is kept whatever the size.
    if (!o.version) o.version = big ? 3 : static_cast<uint16_t>(2 + r.Below(2));

    Document doc;
    Layout& L = doc.layout();
    L.version = *o.version;
    L.block_size = *o.block_size;
    L.is_template = r.Chance(0.1);
    if (o.index_blocks) {
        L.index.gap = static_cast<uint16_t>(r.Chance(0.3) ? 1 : 0);
        // Gives 5 to 16 for ordinary sizes and 64 to 127 for big ones, plus the gap, so periodic
        // index blocks stay clear of the gap blocks before them.
        L.index.every = (big ? 64 : 5) + r.Below(big ? 64 : 12) + L.index.gap;
        if (r.Chance(0.3)) {
            // An extra index block keeps clear of the blocks between runs
            // after a periodic one, and they of it: right behind or before
            // a periodic block, it moves one further away.
            uint32_t at = 1 + r.Below(40);
            // Taken once, before either move. With every = 6 and gap 1, block 7 would be the gap
            // block of 6 and moves to 8, while block 5 would have its own gap on 6 and moves to 4.
            const uint32_t phase = at % L.index.every;
            if (L.index.gap != 0 && phase == 1) ++at;
            if (L.index.gap != 0 && phase == L.index.every - 1u) --at;
            L.index.at.push_back(at);
        }
    }
    L.continued_directory = r.Chance(0.3);

    TextBuilder& t = doc.text();
    const bool small = o.approx_size <= 48 * 1024;
    // The chance is drawn only when the option is on and the text is small, so switching the
    // option also shifts the later draws.
    const bool interleave = o.interleave_lists && small && r.Chance(0.5);
    t.TrackUnits(interleave);
    t.Reserve(static_cast<size_t>(o.approx_size + 64));
    uint32_t until_break = 20 + r.Below(60);
    // Averages about mean_run_length; a mean of 0 gives 1, which puts an attribute change after
    // every unit.
    uint32_t until_attr = 1 + r.Below(2 * o.mean_run_length);
    while (t.size() < o.approx_size) {
        size_t before = t.size();
        if (o.grammar && r.Chance(0.02))
            GrammarUnit(r, t);
        else if (r.Chance(o.double_byte_share))
            t.Char(DoubleByteChar(r));
        else
            t.Char(SingleByteChar(r));
        // Measured rather than assumed, since a grammar unit may be long. The countdowns stop at 0
        // instead of wrapping: 3 left and 10 used gives 0. Breaks and attribute changes themselves
        // are not counted.
        uint32_t used = static_cast<uint32_t>(t.size() - before);
        until_break = until_break > used ? until_break - used : 0;
        until_attr = until_attr > used ? until_attr - used : 0;
        if (until_break == 0) {
            t.Break(o.grammar ? r.Pick(kBreaks) : 'A');
            until_break = 20 + r.Below(80);
        }
        if (until_attr == 0) {
            t.Attr(r.Pick(kAttrValues));
            until_attr = 1 + r.Below(2 * o.mean_run_length);
        }
    }
    // This has to wait until the text is complete, because the start block depends on its final
    // size.
    if (interleave) {
        L.lists = ListPlacement::kInterleaved;
        // The first list pair may not lie below the text's length in blocks.
        L.text_start_block = static_cast<uint32_t>((t.size() + 4 + L.block_size - 1) / L.block_size) + 1;
        // Only the periodic index blocks remain; an extra one chosen above is dropped.
        L.index.at.clear();
    }

    if (o.records) {
        PageLayout page;
        page.values[0] = Mm(200 + r.Below(150));
        page.values[1] = Mm(100 + r.Below(200));
        for (size_t i = 2; i < 6; ++i) page.values[i] = static_cast<uint16_t>(r.Below(2000));
        doc.settings().Set(kTagPageLayout, page.Encode());
        // There may be no stops at all; the record is still written, with an empty list.
        TabStops tabs;
        for (uint32_t i = 0, n = r.Below(10); i < n; ++i)
            tabs.increments.push_back(static_cast<uint8_t>(1 + r.Below(40)));
        doc.settings().Set(kTagTabStops, tabs.Encode());
        if (r.Chance(0.5)) {
            doc.settings().Add(kTagPageLine, PageLine{}.Encode());
            doc.settings().Add(kTagPageLineDistance, PageLineDistance{}.Encode());
            HeaderFooterSettings hs;
            hs.item_flags[0] = static_cast<uint8_t>(r.Below(3));
            doc.settings().Add(kTagHeaderSettings, hs.Encode());
            HeaderFooterTexts ht;
            ht.texts[0] = {'H', 'e', 'a', 'd'};
            doc.settings().Add(kTagHeaderText, ht.Encode());
        }
        // Up to 599 bytes, so with 512-byte blocks the record can cross a block boundary.
        if (r.Chance(0.3)) doc.settings().Add(0x3001 + static_cast<uint16_t>(r.Below(16)), Bytes(r.Below(600), 0x5A));
        if (r.Chance(0.6)) {
            // `n` is drawn once, in the initializer, giving one to four styles.
            for (uint32_t i = 0, n = 1 + r.Below(4); i < n; ++i) {
                StyleEntry s;
                s.align_selector = static_cast<uint8_t>(r.Pick(std::array<uint8_t, 4>{0, 4, 8, 1}));
                s.colour = static_cast<uint8_t>(r.Below(9));
                doc.AddStyle(s);
            }
        }
        if (r.Chance(0.3)) {
            TextBuilder sec;
            SmallText(r, sec, 5 + r.Below(30));
            doc.SecondaryText(sec);
        }
        // An embedded container needs a few blocks in a row free of index
        // blocks and the blocks between runs: five, as interleaved lists
        // take some of them.
        if (small && (L.index.every == 0 || L.index.every >= 6u + L.index.gap) && r.Chance(0.25)) {
            // The sub-document has its own version, which may differ from the main one's, but
            // takes the main document's block size when embedded.
            Document sub;
            SmallText(r, sub.text(), 3 + r.Below(100));
            sub.layout().version = static_cast<uint16_t>(2 + r.Below(2));
            doc.Embed(sub);
        }
    }
    // `o` goes back with the version and block size filled in, so the caller can see what was
    // chosen.
    return {std::move(doc), o};
}

}  // namespace ich6::writer
