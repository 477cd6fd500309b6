#include "tools/html_output.h"

#if defined(__linux__)
#include <sys/sendfile.h>
#endif
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "tools/utf8.h"

namespace ich6::tools {

using host::CharFormat;
using host::ParaFormat;
using host::PartKind;

namespace {

std::string Dec(int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string Hex(uint32_t v, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kDigits[v & 0xF];
    return s;
}

// A count of hundredths as a decimal number, never through the locale:
// 1045 -> "10.45", 160 -> "1.6", 300 -> "3".
std::string Hundredths(uint64_t v) {
    std::string s = Dec(static_cast<int64_t>(v / 100));
    const unsigned frac = static_cast<unsigned>(v % 100);
    if (frac != 0) {
        s += '.';
        s += static_cast<char>('0' + frac / 10);
        if (frac % 10 != 0) s += static_cast<char>('0' + frac % 10);
    }
    return s;
}

// Twips as points: 209 -> "10.45pt".
std::string Pt(uint32_t twips) { return Hundredths(uint64_t{twips} * 5) + "pt"; }

// Whether any byte of w is below n (at most 0x80).
constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
constexpr bool HasLess(uint64_t w, unsigned n) { return ((w - kOnes * n) & ~w & kHigh) != 0; }

// Whether no byte of w is a markup character (it may say no for '=' and
// '?' too). All of them are below 0x40, and most text has no byte there:
// Japanese text and letters pass at once.
constexpr bool NoMarkup(uint64_t w) {
    return !HasLess(w, 0x40) || !(HasLess(w ^ (kOnes * '"'), 1) || HasLess(w ^ (kOnes * '&'), 2) ||  // & and '
                                  HasLess(w ^ (kOnes * '<'), 4));                                    // < = > ?
}
static_assert(!NoMarkup(0xFFFFFFFFFFFF'3cFFull) && !NoMarkup(0x3e) && !NoMarkup(0x27) && !NoMarkup(0x2600) &&
              !NoMarkup(0x22ull << 56) && NoMarkup(0x4142434445464748ull) && NoMarkup(0x3031323334353637ull));

[[gnu::always_inline]] inline uint64_t Load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The last `left` (1 to 7) bytes of the n at `begin`, as the first bytes of
// a word in memory order, the rest 0xFF (no markup character). Read without
// touching a byte outside the text: a word that ends with the text where
// it is long enough, else pieces of four and one bytes that overlap.
[[gnu::always_inline]] inline uint64_t LoadTail(const char* begin, size_t n, size_t left) {
    const char* const p = begin + n - left;
    const uint64_t fill = ~uint64_t{0} << (8 * left);
    if (n >= 8) return Load8(begin + n - 8) >> (8 * (8 - left)) | fill;
    if (left >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + left - 4, 4);
        return (uint64_t{lo} | uint64_t{hi} << (8 * (left - 4))) | fill;
    }
    const auto at = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
    return at(0) | at(left / 2) | at(left - 1) | fill;
}

// The bytes escaped.
constexpr auto kSpecial = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'&', '<', '>', '"', '\''}) t[c] = true;
    return t;
}();

// Text of the document in HTML, appended: markup characters escaped. The
// listener has already replaced everything that has no place in text.
// A word at a time, the last few bytes too: text comes in runs of a few
// characters.
void AppendEscaped(MarkupBuffer& out, const char* text, size_t n) {
    const char* p = text;
    const char* const end = text + n;
    // Room for the text as it is; an entity makes more.
    char* d = out.Room(n);
    while (p < end) {
        const size_t left = static_cast<size_t>(end - p);
        const size_t take = left < 8 ? left : 8;
        if constexpr (std::endian::native == std::endian::little) {
            const uint64_t w = left >= 8 ? Load8(p) : LoadTail(text, n, left);
            if (NoMarkup(w)) {
                // Whole words: the room has slack past the text.
                std::memcpy(d, &w, 8);
                p += take;
                d += take;
                continue;
            }
        }
        // The bytes of this word one by one, at least one of them a markup
        // character.
        for (const char* const stop = p + take; p < stop; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (!kSpecial[c]) {
                *d++ = static_cast<char>(c);
                continue;
            }
            const char* entity = "&#39;";
            switch (c) {
                case '&': entity = "&amp;"; break;
                case '<': entity = "&lt;"; break;
                case '>': entity = "&gt;"; break;
                case '"': entity = "&quot;"; break;
                default: break;
            }
            // The rest of the text and this entity (at most six bytes)
            // must fit: the room is made anew, keeping what is written.
            out.Wrote(static_cast<size_t>(d - out.End()));
            d = out.Room(static_cast<size_t>(end - p) + 6);
            const size_t len = std::strlen(entity);
            std::memcpy(d, entity, len);
            d += len;
        }
    }
    out.Wrote(static_cast<size_t>(d - out.End()));
}

std::string Escape(const std::string& s) {
    MarkupBuffer out;
    AppendEscaped(out, s.data(), s.size());
    return out.str();
}

// A CSS string: nothing in it can end the string, the rule or the <style>
// element.
std::string CssString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c < 0x20 || c == 0x7F) {
            out += '\\';
            out += Hex(c, 2);
            out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// What a document font falls back on: a Japanese face of its kind where one
// is installed, then the generic family. Gothic faces are sans serif;
// everything else (mincho and the rest) is serif.
constexpr const char* kSerifFallback =
    "\"Noto Serif CJK JP\",\"Hiragino Mincho ProN\",\"Yu Mincho\",\"IPAexMincho\",serif";
constexpr const char* kSansFallback = "\"Noto Sans CJK JP\",\"Hiragino Sans\",\"Yu Gothic\",\"IPAexGothic\",sans-serif";

const char* Fallback(const std::string& name) {
    if (Contains(name, "ゴシック") || Contains(name, "ｺﾞｼｯｸ") || Contains(name, "Gothic") || Contains(name, "gothic") ||
        Contains(name, "GOTHIC") || Contains(name, "丸ゴ"))
        return kSansFallback;
    return kSerifFallback;
}

bool IsCharacterStyle(uint32_t key) { return (key & 0xFFFFu) == 0xFFFFu; }
// The base paragraph style of the document a style belongs to.
uint32_t BaseStyle(uint32_t key) { return key >= 0x80000000u ? (key & 0xFFFF0000u) : 0u; }

// Class numbers as short names: 0-9, then a-z, then two characters.
std::string Base36(int n) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    do {
        s.insert(s.begin(), kDigits[n % 36]);
        n /= 36;
    } while (n > 0);
    return s;
}

// A run's element: the custom element c-N, styled by its own rule.
std::string RunSelector(int cls) { return "c-" + Base36(cls); }
std::string ParaClassName(int cls) { return "p" + Base36(cls); }

// The margin box of a header or footer with the alignment of its text.
const char* MarginBox(bool header, int align) {
    switch (align) {
        case 2: return header ? "top-right" : "bottom-right";
        case 3: return header ? "top-center" : "bottom-center";
        default: return header ? "top-left" : "bottom-left";
    }
}

uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; }

}  // namespace

size_t HtmlOutput::FormatHash::operator()(const CharFormat& f) const {
    uint64_t h = 0xCBF29CE484222325ull;
    h = Mix(h, uint64_t{f.bold} | uint64_t{f.italic} << 1 | uint64_t{f.underline} << 2 | uint64_t{f.strike} << 3 |
                   uint64_t{f.emphasis} << 4);
    h = Mix(h, static_cast<uint32_t>(f.colour));
    h = Mix(h, f.fontKey);
    return static_cast<size_t>(Mix(h, f.sizeTwips));
}

size_t HtmlOutput::FormatHash::operator()(const ParaFormat& p) const {
    uint64_t h = 0xCBF29CE484222325ull;
    h = Mix(h, static_cast<uint32_t>(p.align));
    h = Mix(h, p.styleKey);
    h = Mix(h, static_cast<uint32_t>(p.lineHeightTwips));
    h = Mix(h, static_cast<uint32_t>(p.lineGapPercent));
    h = Mix(h, uint64_t{p.hasIndents});
    h = Mix(h, static_cast<uint32_t>(p.indentLeft));
    h = Mix(h, static_cast<uint32_t>(p.indentRight));
    return static_cast<size_t>(Mix(h, static_cast<uint32_t>(p.indentFirst)));
}

int HtmlOutput::RuleSet::Add(std::string rule) {
    const auto it = byRule.find(rule);
    if (it != byRule.end()) return it->second;
    const int n = static_cast<int>(rules.size());
    byRule.emplace(rule, n);
    rules.push_back(std::move(rule));
    return n;
}

// ---- the buffer --------------------------------------------------------------

void MarkupBuffer::Grow(size_t n) {
    size_t capacity = capacity_ < 256 ? 256 : capacity_;
    while (capacity - size_ < n) capacity *= 2;
    // Not zeroed: every byte is written before it is read.
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
}

void MarkupBuffer::Replace(size_t at, size_t n, const char* s, size_t size) {
    if (size > n) Room(size - n);
    char* const p = data_.get() + at;
    std::memmove(p + size, p + n, size_ - at - n);
    if (size != 0) std::memcpy(p, s, size);
    size_ = size_ - n + size;
}

HtmlOutput::Tag HtmlOutput::Tag::Of(const std::string& s) {
    Tag t{};
    // Class numbers have at most six digits: the longest tag is 17 bytes.
    std::memcpy(t.text, s.data(), std::min(s.size(), sizeof t.text));
    t.size = static_cast<uint8_t>(std::min(s.size(), sizeof t.text));
    return t;
}

namespace {
void AppendTag(MarkupBuffer& out, const char (&text)[24], uint8_t size) {
    std::memcpy(out.Room(sizeof text), text, sizeof text);
    out.Wrote(size);
}
}  // namespace

// A tag at d, in room made for all of its block; returns its end.
[[gnu::always_inline]] inline char* HtmlOutput::PutTag(char* d, const Tag& tag) {
    std::memcpy(d, tag.text, sizeof tag.text);
    return d + tag.size;
}

// One text being rendered, written as it comes: the body's into the spool,
// every other part's into its own buffer. Its paragraph in progress is a
// sequence of pieces: inline runs, each in a <p> element, and blocks
// standing inside the paragraph, such as frames. The paragraph's format
// comes only with its end; the start tags are written with the class of
// the paragraph before, which the next one usually shares, and put right
// at the end where it does not.
struct HtmlOutput::Flow {
    PartKind kind = PartKind::Body;
    uint32_t id = 0;
    host::HeaderFooterBlock hf;
    MarkupBuffer own;
    MarkupBuffer* out = &own;
    bool streams = false;  // the body: written into the spool
    // The paragraph in progress.
    bool pieces = false;    // it has a piece
    bool inInline = false;  // its last piece is inline: its </p> is not written yet
    size_t start = 0;       // where it begins in out
    struct StartTag {
        size_t at;
        int cls;
    };
    std::vector<StartTag> startTags;  // of its inline pieces, with the class guessed
    int guess = -1;                   // the class of the paragraph before
    int run = -1;                     // the run element open in the last piece, -1 none
    int divisions = 0;
    // A header or footer's text for the printed page.
    int firstAlign = -1;
    bool boxBreak = false;  // a paragraph ended: a new line before more text
    bool boxFormatted = false;
    CharFormat boxFormat;  // of its first text
    std::string boxText, boxContent;
    void BoxFlush() {
        if (boxText.empty()) return;
        if (!boxContent.empty()) boxContent += ' ';
        boxContent += CssString(boxText);
        boxText.clear();
    }
    void BoxAdd(std::string_view s) {
        if (kind != PartKind::HeaderFooter) return;
        if (boxBreak) boxText += '\n';
        boxBreak = false;
        boxText += s;
    }
    void BeginPiece() {
        if (!pieces) start = out->size();
        pieces = true;
    }
};

HtmlOutput::HtmlOutput(std::FILE* out, HtmlOptions options)
    : out_(out), options_(std::move(options)), plainParaTag_(Tag::Of("<p>")) {}
HtmlOutput::~HtmlOutput() {
    if (spoolFd_ >= 0) ::close(spoolFd_);
}

HtmlOutput::Flow& HtmlOutput::NewTop() {
    // Events outside any part (which the listener does not produce) go to
    // the body.
    auto f = std::make_unique<Flow>();
    f->kind = PartKind::Body;
    flows_.push_back(std::move(f));
    top_ = flows_.back().get();
    return *top_;
}

MarkupBuffer& HtmlOutput::Inline(Flow& f) {
    if (!f.inInline) {
        f.BeginPiece();
        f.inInline = true;
        f.run = -1;
        f.startTags.push_back({f.out->size(), f.guess});
        const Tag& open = ParaTag(f.guess);
        AppendTag(*f.out, open.text, open.size);
    }
    return *f.out;
}

inline void HtmlOutput::CloseRun(Flow& f) {
    if (f.run >= 0) {
        const Tag& close = runTags_[static_cast<size_t>(f.run)].close;
        AppendTag(*f.out, close.text, close.size);
        f.run = -1;
    }
}

void HtmlOutput::Block(const std::string& html) {
    Flow& f = Top();
    if (f.inInline) {
        CloseRun(f);
        f.out->Append("</p>\n", 5);
        f.inInline = false;
    }
    f.BeginPiece();
    f.out->Append(html);
}

void HtmlOutput::EndParagraph(Flow& f, const ParaFormat& p) {
    if (f.inInline) {
        CloseRun(f);
        f.out->Append("</p>\n", 5);
        f.inInline = false;
    }
    const int cls = ParaClass(p);
    const Tag& open = ParaTag(cls);
    // An empty paragraph keeps its line, as in the document.
    if (!f.pieces) {
        AppendTag(*f.out, open.text, open.size);
        f.out->Append("<br></p>\n", 9);
    }
    // The start tags written on a guess, put right: from the last, so that
    // the places of those before stay as they are.
    for (size_t i = f.startTags.size(); i-- > 0;) {
        const Flow::StartTag& t = f.startTags[i];
        if (t.cls != cls) f.out->Replace(t.at, ParaTag(t.cls).size, open.text, open.size);
    }
    f.startTags.clear();
    f.guess = cls;
    f.pieces = false;
    f.run = -1;
    if (f.firstAlign < 0) f.firstAlign = p.align;
    f.boxBreak = true;
}

std::string HtmlOutput::FinishFlow(Flow& f) {
    if (f.pieces) EndParagraph(f, ParaFormat{});
    for (; f.divisions > 0; --f.divisions) f.out->Append("</div>\n", 7);
    return f.streams ? std::string() : f.own.str();
}

HtmlOutput::PrintBox HtmlOutput::TakePrintBox(Flow& f) {
    f.BoxFlush();
    PrintBox box;
    box.header = f.hf.header || host::HeaderFooterName(f.hf.type) == "header";
    box.pages = host::HeaderFooterPages(f.hf.type);
    box.align = f.firstAlign < 0 ? 0 : f.firstAlign;
    box.content = std::move(f.boxContent);
    if (f.boxFormatted) box.css = CharCss(f.boxFormat);
    if (box.css.find("font-family:") == std::string::npos)
        box.css = std::string("font-family:") + kSerifFallback + ";" + box.css;
    return box;
}

// ---- events ------------------------------------------------------------------

void HtmlOutput::BeginPart(PartKind kind, uint32_t id, const host::HeaderFooterBlock* hf) {
    auto f = std::make_unique<Flow>();
    f->kind = kind;
    f->id = id;
    if (hf != nullptr) f->hf = *hf;
    if (kind == PartKind::Body && flows_.empty() && !bodyBegun_) {
        // What came before the body stands before it on the sheet; what
        // comes after it (not in a well-formed report) after it.
        bodyBegun_ = true;
        f->streams = true;
        f->out = &spool_;
        streaming_ = f.get();
        if (!headers_.empty()) {
            beforeBody_ += "<header class=\"ich6-headers\">\n";
            for (const auto& h : headers_) beforeBody_ += h;
            beforeBody_ += "</header>\n";
            headers_.clear();
        }
        beforeBody_ += secondary_;
        secondary_.clear();
    }
    flows_.push_back(std::move(f));
    top_ = flows_.back().get();
}

void HtmlOutput::EndPart(PartKind kind, uint32_t id) {
    if (flows_.empty() || flows_.back()->kind != kind) return;
    std::unique_ptr<Flow> f = std::move(flows_.back());
    flows_.pop_back();
    top_ = flows_.empty() ? nullptr : flows_.back().get();
    const std::string html = FinishFlow(*f);
    switch (kind) {
        case PartKind::Body:
            if (f.get() == streaming_) {
                streaming_ = nullptr;
            } else if (streaming_ != nullptr && streaming_->pieces) {
                // Another body inside the body (not in a well-formed
                // report) stands before the paragraph in progress.
                spool_.Replace(streaming_->start, 0, html.data(), html.size());
                streaming_->start += html.size();
                for (Flow::StartTag& t : streaming_->startTags) t.at += html.size();
            } else {
                spool_.Append(html);
            }
            SpoolFlush();
            break;
        case PartKind::SecondaryText: secondary_ += "<aside class=\"ich6-secondary\">\n" + html + "</aside>\n"; break;
        case PartKind::HeaderFooter: {
            PrintBox box = TakePrintBox(*f);
            const std::string div = "<div class=\"ich6-" + std::string(box.header ? "header" : "footer") +
                                    "\" data-block=\"" + Dec(f->hf.type) + "\">\n" + html + "</div>\n";
            (box.header ? headers_ : footers_).push_back(div);
            if (!box.content.empty()) printBoxes_.push_back(std::move(box));
            break;
        }
        case PartKind::SubDocument:
            subDocuments_[id] = "<section class=\"ich6-embedded\" id=\"embedded-" + Dec(int64_t{id} + 1) +
                                "\">\n<div class=\"ich6-label\">embedded document " + Dec(int64_t{id} + 1) +
                                "</div>\n" + html + "</section>\n";
            break;
        case PartKind::Frame:
            Block("<div class=\"ich6-frame\" data-object=\"" + Dec(id) + "\">\n" + html + "</div>\n");
            break;
    }
}

// Once per run of text: kept inline.
[[gnu::always_inline]] inline int HtmlOutput::CharClass(const CharFormat& f) {
    const Recent key = Recent::Of(f);
    const Recent& slot = recent_[key.Slot()];
    if (slot.a == key.a && slot.b == key.b) [[likely]]
        return slot.cls;
    return NewCharClass(f, key);
}

void HtmlOutput::Text(std::string_view utf8, const CharFormat& format) {
    Flow& f = Top();
    if (f.kind == PartKind::HeaderFooter) [[unlikely]] {
        if (!f.boxFormatted) {
            f.boxFormatted = true;
            f.boxFormat = format;
        }
        f.BoxAdd(utf8);
    }
    MarkupBuffer& out = f.inInline ? *f.out : Inline(f);
    const int cls = CharClass(format);
    const size_t n = utf8.size();
    // Room for two tags and the text as it is, made once.
    char* d = out.Room(2 * sizeof(Tag::text) + n);
    static_assert(MarkupBuffer::kSlack >= 8, "the text's last word may end 7 bytes past it");
    if (cls != f.run) {
        if (f.run >= 0) d = PutTag(d, runTags_[static_cast<size_t>(f.run)].close);
        if (cls >= 0) d = PutTag(d, runTags_[static_cast<size_t>(cls)].open);
        f.run = cls;
        out.Wrote(static_cast<size_t>(d - out.End()));
    }
    // A single-byte character between double-byte ones is a piece of its
    // own (its font is another): a third of all pieces.
    if (n == 1 && !kSpecial[static_cast<unsigned char>(utf8[0])]) {
        *d = utf8[0];
        out.Wrote(1);
        return;
    }
    // Runs are words of text without markup, mostly a few: checked and
    // copied whole, into the room's slack. Text with markup is escaped.
    if constexpr (std::endian::native == std::endian::little) {
        if (n != 0) {
            const char* const s = utf8.data();
            const size_t full = (n - 1) / 8;  // words before the last, which may be partial
            bool plain = true;
            for (size_t i = 0; i < full && plain; ++i) {
                const uint64_t w = Load8(s + 8 * i);
                plain = NoMarkup(w);
                std::memcpy(d + 8 * i, &w, 8);
            }
            const size_t left = n - 8 * full;
            const uint64_t w = left == 8 ? Load8(s + 8 * full) : LoadTail(s, n, left);
            if (plain && NoMarkup(w)) {
                std::memcpy(d + 8 * full, &w, 8);
                out.Wrote(n);
                return;
            }
        }
    }
    AppendEscaped(out, utf8.data(), n);
}

void HtmlOutput::Tab() {
    Flow& f = Top();
    f.BoxAdd("\t");
    Inline(f).Append("\t", 1);
}

void HtmlOutput::PageNumber() {
    Flow& f = Top();
    if (f.kind == PartKind::HeaderFooter) {
        f.BoxAdd("");
        f.BoxFlush();
        if (!f.boxContent.empty()) f.boxContent += ' ';
        f.boxContent += "counter(page)";
    }
    Inline(f).Append("<span class=\"ich6-page-number\">#</span>");
}

void HtmlOutput::LineBreak() {
    Flow& f = Top();
    f.BoxAdd("\n");
    Inline(f).Append("<br>", 4);
}

void HtmlOutput::ParagraphBreak(const ParaFormat& ending) {
    Flow& f = Top();
    EndParagraph(f, ending);
    if (f.streams) SpoolFlush();
}

void HtmlOutput::ObjectAnchor(uint32_t objectNumber) {
    // Object numbers count from 1; sub-documents are known by their index.
    const auto it = objectNumber > 0 ? subDocuments_.find(objectNumber - 1) : subDocuments_.end();
    if (it != subDocuments_.end()) {
        Block(it->second);
        subDocuments_.erase(it);
        return;
    }
    Inline(Top()).Append("<span class=\"ich6-object\">[object " + Dec(objectNumber) + "]</span>");
}

void HtmlOutput::DivisionBegin(uint32_t parts, uint32_t gapTwips) {
    std::string style;
    if (parts >= 2) {
        style = " style=\"column-count:" + Dec(parts);
        if (gapTwips != 0) style += ";column-gap:" + Pt(gapTwips);
        style += "\"";
    }
    Block("<div class=\"ich6-columns\"" + style + ">\n");
    ++Top().divisions;
}

void HtmlOutput::DivisionEnd() {
    Flow& f = Top();
    if (f.divisions == 0) return;
    --f.divisions;
    Block("</div>\n");
}

void HtmlOutput::Font(uint32_t key, const std::string& nameUtf8) {
    fonts_[key] = nameUtf8;
    styleCss_.clear();
}

void HtmlOutput::TabStops(const std::vector<uint32_t>& positions) { tabStops_ = positions; }

void HtmlOutput::PageProperty(uint32_t cls, uint32_t a, uint32_t b) {
    switch (cls) {
        case ICH6_PROP_PAGE_SIZE:  // height, width
            page_.height = a;
            page_.width = b;
            page_.hasSize = a != 0 && b != 0;
            break;
        case ICH6_PROP_TOP_BOTTOM_MARGINS:
            page_.top = a;
            page_.bottom = b;
            page_.hasMargins = true;
            break;
        case ICH6_PROP_LEFT_RIGHT_MARGINS:
            page_.left = a;
            page_.right = b;
            page_.hasMargins = true;
            break;
        default: break;
    }
}

void HtmlOutput::StyleDefinition(uint32_t key, const ParaFormat& para, const CharFormat& chars) {
    styles_[key] = {para, chars};
    styleCss_.clear();
}

// ---- CSS ---------------------------------------------------------------------

// A format's rule is made when the format is first used: the fonts and
// styles it refers to are reported before any text that uses them.
int HtmlOutput::NewCharClass(const CharFormat& f, const Recent& key) {
    int cls = -1;
    const auto it = charClass_.find(f);
    if (it != charClass_.end()) {
        cls = it->second;
    } else {
        std::string rule = CharCss(f);
        if (!rule.empty()) {
            cls = charRules_.Add(std::move(rule));
            if (static_cast<size_t>(cls) == runTags_.size())
                runTags_.push_back({Tag::Of("<c-" + Base36(cls) + ">"), Tag::Of("</c-" + Base36(cls) + ">")});
        }
        charClass_.emplace(f, cls);
    }
    Recent& slot = recent_[key.Slot()];
    slot = key;
    slot.cls = cls;
    return cls;
}

int HtmlOutput::ParaClass(const ParaFormat& p) {
    RecentPara& slot = recentPara_[(FormatHash{}(p)*0x9E3779B97F4A7C15ull) >> 58];
    if (slot.cls == -2 || !(slot.format == p)) {
        slot.format = p;
        slot.cls = ParaClassLookup(p);
    }
    return slot.cls;
}

int HtmlOutput::ParaClassLookup(const ParaFormat& p) {
    const auto it = paraClass_.find(p);
    if (it != paraClass_.end()) return it->second;
    // The base style, the paragraph's own style over it, the paragraph's
    // own values over both: later declarations of one rule win.
    std::string rule;
    // A style's part is made once for all the paragraph formats that use
    // it (a document has thousands), until a font or style is reported.
    const auto addStyle = [&](uint32_t key) {
        auto cached = styleCss_.find(key);
        if (cached == styleCss_.end()) {
            const auto s = styles_.find(key);
            cached = styleCss_
                         .emplace(key, s != styles_.end() ? ParaCss(s->second.para) + CharCss(s->second.chars)
                                                          : std::string())
                         .first;
        }
        rule += cached->second;
    };
    addStyle(BaseStyle(p.styleKey));
    if (p.styleKey != BaseStyle(p.styleKey)) addStyle(p.styleKey);
    rule += ParaCss(p);
    const int cls = rule.empty() ? -1 : paraRules_.Add(std::move(rule));
    if (cls >= 0 && static_cast<size_t>(cls) == paraTags_.size())
        paraTags_.push_back(Tag::Of("<p class=" + ParaClassName(cls) + ">"));
    paraClass_.emplace(p, cls);
    return cls;
}

std::string HtmlOutput::FontFamily(uint32_t key) const {
    const auto it = fonts_.find(key);
    if (it == fonts_.end() || it->second.empty()) return "";
    return CssString(it->second) + "," + Fallback(it->second);
}

std::string HtmlOutput::CharCss(const CharFormat& f) const {
    std::string css;
    if (f.fontKey != 0) {
        const std::string family = FontFamily(f.fontKey);
        if (!family.empty()) css += "font-family:" + family + ";";
    }
    if (f.sizeTwips != 0) css += "font-size:" + Pt(f.sizeTwips) + ";";
    if (f.bold) css += "font-weight:bold;";
    if (f.italic) css += "font-style:italic;";
    if (f.underline || f.strike) {
        css += "text-decoration-line:";
        css += f.underline && f.strike ? "underline line-through" : (f.underline ? "underline" : "line-through");
        css += ";";
    }
    if (f.emphasis) css += "-webkit-text-emphasis:filled sesame;text-emphasis:filled sesame;";
    if (f.colour >= 0) css += "color:#" + Hex(host::ColourRgb(f.colour), 6) + ";";
    return css;
}

std::string HtmlOutput::ParaCss(const ParaFormat& p) const {
    std::string css;
    switch (p.align) {
        case ICH6_ALIGN_LEFT: css += "text-align:left;"; break;
        case ICH6_ALIGN_RIGHT: css += "text-align:right;"; break;
        case ICH6_ALIGN_CENTRE: css += "text-align:center;"; break;
        default: break;
    }
    if (p.hasIndents) {
        if (p.indentLeft != 0) css += "margin-left:" + Dec(p.indentLeft) + "em;";
        if (p.indentRight != 0) css += "margin-right:" + Dec(p.indentRight) + "em;";
        if (p.indentFirst != p.indentLeft) css += "text-indent:" + Dec(int64_t{p.indentFirst} - p.indentLeft) + "em;";
    }
    if (p.lineHeightTwips > 0) {
        css += "line-height:" + Pt(static_cast<uint32_t>(p.lineHeightTwips)) + ";";
    } else if (p.lineGapPercent > 0) {
        // The gap between lines as a share of the line: 60 gives 1.6.
        css += "line-height:" + Hundredths(static_cast<uint64_t>(100 + p.lineGapPercent)) + ";";
    }
    return css;
}

// Headers and footers on the printed pages: each in the margin box of its
// alignment, on every page, on odd (right-hand) or on even (left-hand)
// pages. Two of the same place and pages share the box.
std::string HtmlOutput::PrintRules() const {
    std::string css;
    const std::pair<host::PageSelection, const char*> kPages[] = {{host::PageSelection::Every, "@page"},
                                                                  {host::PageSelection::Odd, "@page :right"},
                                                                  {host::PageSelection::Even, "@page :left"}};
    for (const auto& [pages, selector] : kPages) {
        std::map<std::string, std::pair<std::string, std::string>> boxes;  // box -> content, font
        for (const PrintBox& b : printBoxes_) {
            if (b.pages != pages) continue;
            auto& [content, font] = boxes[MarginBox(b.header, b.align)];
            if (content.empty()) {
                content = b.content;
                font = b.css;
            } else {
                content += " \"  \" " + b.content;
            }
        }
        if (boxes.empty()) continue;
        css += std::string(selector) + "{";
        for (const auto& [box, what] : boxes)
            css += "@" + box + "{content:" + what.first + ";white-space:pre-wrap;" + what.second + "}";
        css += "}\n";
    }
    return css;
}

std::string HtmlOutput::StyleSheet() const {
    std::string css;
    // The page: printed through @page, on screen as a sheet of the same
    // size with the margins inside it.
    if (page_.hasSize || page_.hasMargins) {
        css += "@page{";
        if (page_.hasSize) css += "size:" + Pt(page_.width) + " " + Pt(page_.height) + ";";
        if (page_.hasMargins)
            css +=
                "margin:" + Pt(page_.top) + " " + Pt(page_.right) + " " + Pt(page_.bottom) + " " + Pt(page_.left) + ";";
        css += "}\n";
    }
    css += PrintRules();
    css += "html{background:#e8e8e8}\n";
    css += std::string("body{margin:0;font-family:") + kSerifFallback + "}\n";
    // On screen the footers sit at the foot of the sheet.
    css +=
        ".ich6-sheet{box-sizing:border-box;background:#fff;margin:1em auto;box-shadow:0 0 4px #999;"
        "display:flex;flex-direction:column;";
    if (page_.hasSize) {
        css += "width:" + Pt(page_.width) + ";min-height:" + Pt(page_.height) + ";";
    } else {
        css += "max-width:45em;";
    }
    if (page_.hasMargins) {
        css += "padding:" + Pt(page_.top) + " " + Pt(page_.right) + " " + Pt(page_.bottom) + " " + Pt(page_.left) + ";";
    } else {
        css += "padding:2em;";
    }
    css += "}\n";
    css += ".ich6-body{flex:1 0 auto}\n";
    // Printed, the headers and footers are in the page margins instead.
    css +=
        "@media print{html{background:none}.ich6-sheet{display:block;width:auto;min-height:0;margin:0;padding:0;"
        "box-shadow:none}";
    if (!printBoxes_.empty()) css += ".ich6-headers,.ich6-footers{display:none}";
    css += "}\n";
    // Word-processor paragraphs: no space between them, spaces and tabs kept.
    css += "p{margin:0;white-space:pre-wrap;overflow-wrap:anywhere}\n";
    // Default tab stops are columns of half-width characters; CSS knows one
    // interval only: that between the first two stops (or to the first).
    if (!tabStops_.empty()) {
        uint32_t interval = tabStops_[0] + 1;
        if (tabStops_.size() >= 2 && tabStops_[1] > tabStops_[0]) interval = tabStops_[1] - tabStops_[0];
        if (interval > 0 && interval <= 1000) css += ".ich6-sheet{tab-size:" + Dec(interval) + "ch}\n";
    }
    css += ".ich6-headers,.ich6-footers{color:#444}\n";
    css += ".ich6-headers{margin-bottom:1em}.ich6-footers{margin-top:1em}\n";
    css += ".ich6-header,.ich6-footer{break-inside:avoid}\n";
    css += ".ich6-page-number{white-space:nowrap}\n";
    css += ".ich6-columns{column-fill:balance}\n";
    css += ".ich6-secondary{border-left:3px solid #ccc;padding-left:.5em;margin-bottom:1em;color:#333}\n";
    css += ".ich6-frame{border:1px solid #999;padding:.25em .5em;margin:.25em 0}\n";
    css += ".ich6-embedded{border:1px dashed #999;padding:.5em;margin:.5em 0}\n";
    css += ".ich6-label{font-family:sans-serif;font-size:75%;color:#666}\n";
    css += ".ich6-object{font-family:sans-serif;font-size:75%;color:#666}\n";
    // The default character style of the main document holds for the whole
    // sheet; a sub-document's for its section.
    for (const auto& [key, def] : styles_) {
        if (!IsCharacterStyle(key)) continue;
        const std::string rule = CharCss(def.chars);
        if (rule.empty()) continue;
        const std::string sel =
            key < 0x80000000u ? ".ich6-sheet" : "#embedded-" + Dec(int64_t{(key >> 16) & 0x7FFF} + 1);
        css += sel + "{" + rule + "}\n";
    }
    for (size_t i = 0; i < paraRules_.rules.size(); ++i)
        css += "." + ParaClassName(static_cast<int>(i)) + "{" + paraRules_.rules[i] + "}\n";
    for (size_t i = 0; i < charRules_.rules.size(); ++i)
        css += RunSelector(static_cast<int>(i)) + "{" + charRules_.rules[i] + "}\n";
    return css;
}

// ---- output --------------------------------------------------------------------

namespace {
// The body stays in memory up to this size; beyond it, it goes to a
// temporary file in pieces of this size.
constexpr size_t kSpoolChunk = 1u << 20;

// An unnamed temporary file: nothing is left behind, whatever happens.
int AnonymousFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ich6-html-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

void HtmlOutput::SpoolFlush() {
    // A paragraph in progress stays: its start tags may yet change.
    if (spool_.size() < kSpoolChunk || failed_ || (streaming_ != nullptr && streaming_->pieces)) return;
    if (spoolFd_ < 0) spoolFd_ = AnonymousFile();
    // Kept in memory when no temporary file can be had.
    if (spoolFd_ < 0) return;
    if (!WriteAll(spoolFd_, spool_.data(), spool_.size())) failed_ = true;
    spool_.clear();
}

void HtmlOutput::CopySpool() {
    if (spoolFd_ >= 0 && !failed_) {
        if (std::fflush(out_) != 0) failed_ = true;
        // A stream with no descriptor of its own (the conversion library's
        // output to a caller's write callback) takes the bytes through
        // memory; a file or pipe takes them in the kernel where it can.
        const int out = ::fileno(out_);
        const off_t size = ::lseek(spoolFd_, 0, SEEK_CUR);
        off_t at = 0;
#if defined(__linux__)
        while (out >= 0 && !failed_ && at < size) {
            const ssize_t n = ::sendfile(out, spoolFd_, &at, static_cast<size_t>(size - at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
#else
        (void)out;
#endif
        std::vector<char> buf(kSpoolChunk);
        while (!failed_ && at < size) {
            const ssize_t n = ::pread(spoolFd_, buf.data(), buf.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                break;
            }
            Write(buf.data(), static_cast<size_t>(n));
            at += n;
        }
    }
    if (spoolFd_ >= 0) {
        ::close(spoolFd_);
        spoolFd_ = -1;
    }
    Write(spool_.data(), spool_.size());
    spool_.Release();
}

void HtmlOutput::Write(const char* data, size_t size) {
    if (failed_ || size == 0) return;
    if (std::fwrite(data, 1, size, out_) != size) failed_ = true;
}

void HtmlOutput::Write(const std::string& s) { Write(s.data(), s.size()); }

void HtmlOutput::EndDocument() {
    while (!flows_.empty()) EndPart(flows_.back()->kind, flows_.back()->id);
    // Headers or a secondary text reported after the body began (not in a
    // well-formed report) still appear, after it.
    std::string heldHtml;
    if (!headers_.empty()) {
        heldHtml += "<header class=\"ich6-headers\">\n";
        for (const auto& h : headers_) heldHtml += h;
        heldHtml += "</header>\n";
    }
    heldHtml += secondary_;
    if (!bodyBegun_) {
        beforeBody_ += heldHtml;
        heldHtml.clear();
    }
    Write("<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n");
    Write("<meta name=\"generator\" content=\"ich6\">\n");
    Write("<title>" + Escape(ValidUtf8(options_.title)) + "</title>\n");
    Write("<style>\n" + StyleSheet() + "</style>\n</head>\n<body>\n<div class=\"ich6-sheet\">\n");
    Write(beforeBody_);
    Write("<main class=\"ich6-body\">\n");
    CopySpool();
    Write("</main>\n");
    Write(heldHtml);
    for (const auto& [index, html] : subDocuments_) Write(html);
    if (!footers_.empty()) {
        Write("<footer class=\"ich6-footers\">\n");
        for (const auto& f : footers_) Write(f);
        Write("</footer>\n");
    }
    Write("</div>\n</body>\n</html>\n");
    if (std::fflush(out_) != 0) failed_ = true;
}

}  // namespace ich6::tools
