// HTML rendering of a document: one self-contained HTML5 page in UTF-8,
// built from the listener's events. On screen the page is one sheet of the
// document's page size and margins: headers and the page line at the top,
// the secondary text, the body, footers at the bottom. Printed, it is the
// document's pages (CSS @page) with the headers and footers in the page
// margins of the pages they belong on, page numbers counted by the
// browser. Frames and embedded sub-documents stand where the text anchors
// them. Everything taken from the document is escaped.
//
// The markup is kept small, because documents change formatting every few
// characters: a run of characters in one format is one element named after
// its format (<c-N>, a custom element: no class attribute to spell out), a
// paragraph carries one short class for its style and format, and all the
// rules sit in the one <style> element of the head. The body is held (in
// memory, or in a temporary file once large) until the end, when every
// format is known and the head can be written.
#ifndef ICH6_TOOLS_HTML_OUTPUT_H
#define ICH6_TOOLS_HTML_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hostkit/listener.h"

namespace ich6::tools {

struct HtmlOptions {
    std::string title;  // the page title, usually the file name
};

// Markup and text grow a few bytes at a time (a run is 3 or 4
// characters): written through a pointer into room made beforehand, a
// piece costs a few stores instead of a string append's bookkeeping.
class MarkupBuffer {
public:
    // Small pieces are copied whole words at a time: this much room
    // past what is asked for may be overwritten.
    static constexpr size_t kSlack = 32;
    char* Room(size_t n) {
        if (capacity_ - size_ < n + kSlack) Grow(n + kSlack);
        return data_.get() + size_;
    }
    // The end of what is written: where Room() starts, without making room.
    char* End() { return data_.get() + size_; }
    void Wrote(size_t n) { size_ += n; }
    void Append(const char* p, size_t n) {
        char* d = Room(n);
        if (n != 0) std::memcpy(d, p, n);
        size_ += n;
    }
    void Append(const std::string& s) { Append(s.data(), s.size()); }
    // Puts s in place of the n bytes at `at`, moving what follows.
    void Replace(size_t at, size_t n, const char* s, size_t size);
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    std::string str() const { return std::string(data_.get(), size_); }
    void clear() { size_ = 0; }
    void Release() {
        data_.reset();
        size_ = capacity_ = 0;
    }

private:
    void Grow(size_t n);
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

class HtmlOutput : public host::DocumentEvents {
public:
    HtmlOutput(std::FILE* out, HtmlOptions options);
    ~HtmlOutput() override;
    bool failed() const { return failed_; }

    void BeginPart(host::PartKind kind, uint32_t id, const host::HeaderFooterBlock* hf) override;
    void EndPart(host::PartKind kind, uint32_t id) override;
    void Text(std::string_view utf8, const host::CharFormat& format) override;
    void Tab() override;
    void PageNumber() override;
    void LineBreak() override;
    void ParagraphBreak(const host::ParaFormat& ending) override;
    void ObjectAnchor(uint32_t objectNumber) override;
    void DivisionBegin(uint32_t parts, uint32_t gapTwips) override;
    void DivisionEnd() override;
    void Font(uint32_t key, const std::string& nameUtf8) override;
    void TabStops(const std::vector<uint32_t>& positions) override;
    void PageProperty(uint32_t cls, uint32_t a, uint32_t b) override;
    void StyleDefinition(uint32_t key, const host::ParaFormat& para, const host::CharFormat& chars) override;
    void EndDocument() override;

private:
    struct Flow;
    struct Page {
        uint32_t width = 0, height = 0;                     // twips; 0 unknown
        uint32_t top = 0, bottom = 0, left = 0, right = 0;  // twips
        bool hasSize = false, hasMargins = false;
    };
    struct StyleDef {
        host::ParaFormat para;
        host::CharFormat chars;
    };
    // A header or footer as printed: the text of a page margin box.
    struct PrintBox {
        bool header = true;
        host::PageSelection pages = host::PageSelection::Every;
        int align = 0;        // as ParaFormat::align
        std::string content;  // a CSS content value
        std::string css;      // its font
    };
    struct FormatHash {
        size_t operator()(const host::CharFormat& f) const;
        size_t operator()(const host::ParaFormat& p) const;
    };
    // Rules found for formats, each numbered by its first use; formats with
    // the same rule share one number.
    struct RuleSet {
        std::vector<std::string> rules;
        std::unordered_map<std::string, int> byRule;
        int Add(std::string rule);
    };

    // A start or end tag, copied as one block.
    struct Tag {
        char text[24];
        uint8_t size;
        static Tag Of(const std::string& s);
    };
    static char* PutTag(char* d, const Tag& tag);

    // A format packed into two words, compared at a glance: the formats
    // met are kept by a hash of this (recent_), because a document uses a
    // few dozen and looks one up at every change.
    struct Recent {
        uint64_t a = ~uint64_t{0}, b = ~uint64_t{0};  // matches no format
        int cls = -1;
        // The four attributes before the emphasis are taken in one load, a
        // byte each (0 or 1), the emphasis in a bit those bytes leave free.
        static Recent Of(const host::CharFormat& f) {
            static_assert(offsetof(host::CharFormat, bold) == 0 && offsetof(host::CharFormat, italic) == 1 &&
                              offsetof(host::CharFormat, underline) == 2 && offsetof(host::CharFormat, strike) == 3 &&
                              sizeof(bool) == 1,
                          "the attributes before the emphasis are four bytes in a row");
            uint32_t four;
            std::memcpy(&four, &f, sizeof four);
            return {uint64_t{f.fontKey} << 32 | f.sizeTwips,
                    uint64_t{static_cast<uint32_t>(f.colour)} << 32 | four | uint32_t{f.emphasis} << 1, -1};
        }
        size_t Slot() const { return (((a * 0x9E3779B97F4A7C15ull) ^ b) * 0xC2B2AE3D27D4EB4Full) >> 56; }
    };

    Flow& Top() { return top_ != nullptr ? *top_ : NewTop(); }
    Flow& NewTop();
    MarkupBuffer& Inline(Flow& f);
    void CloseRun(Flow& f);
    void Block(const std::string& html);
    void EndParagraph(Flow& f, const host::ParaFormat& p);
    std::string FinishFlow(Flow& f);
    PrintBox TakePrintBox(Flow& f);
    int CharClass(const host::CharFormat& f);  // -1: no element needed
    int NewCharClass(const host::CharFormat& f, const Recent& key);
    int ParaClass(const host::ParaFormat& p);  // -1: no class needed
    int ParaClassLookup(const host::ParaFormat& p);
    const Tag& ParaTag(int cls) const { return cls < 0 ? plainParaTag_ : paraTags_[static_cast<size_t>(cls)]; }
    std::string CharCss(const host::CharFormat& f) const;
    std::string ParaCss(const host::ParaFormat& p) const;
    std::string FontFamily(uint32_t key) const;
    std::string StyleSheet() const;
    std::string PrintRules() const;
    // The body as it grows: in memory, moved to a temporary file when large.
    void SpoolFlush();  // to the temporary file once large
    void CopySpool();
    void Write(const std::string& s);
    void Write(const char* data, size_t size);

    std::FILE* out_;
    HtmlOptions options_;
    bool failed_ = false;
    std::vector<std::unique_ptr<Flow>> flows_;  // open parts, innermost last
    Flow* top_ = nullptr;                       // flows_.back(), or none
    std::map<uint32_t, std::string> fonts_;     // key -> name
    std::map<uint32_t, StyleDef> styles_;
    std::unordered_map<uint32_t, std::string> styleCss_;  // a style's rule in a paragraph's, by key
    RuleSet charRules_, paraRules_;
    struct Tags {
        Tag open, close;
    };
    std::vector<Tags> runTags_;  // by character class
    std::vector<Tag> paraTags_;  // <p> start tags by paragraph class
    Tag plainParaTag_;           // <p>, of no class
    std::unordered_map<host::CharFormat, int, FormatHash> charClass_;
    std::unordered_map<host::ParaFormat, int, FormatHash> paraClass_;
    Recent recent_[256];
    // Paragraph formats met, by their hash: the same few come back.
    struct RecentPara {
        host::ParaFormat format;
        int cls = -2;  // -2: none yet
    };
    RecentPara recentPara_[64];
    Page page_;
    std::vector<uint32_t> tabStops_;
    std::vector<std::string> headers_, footers_;
    std::vector<PrintBox> printBoxes_;
    std::string secondary_;
    std::string beforeBody_;  // headers and secondary text reported before the body
    bool bodyBegun_ = false;
    MarkupBuffer spool_;
    Flow* streaming_ = nullptr;  // the body, whose paragraphs are written into spool_ as they grow
    int spoolFd_ = -1;
    std::map<uint32_t, std::string> subDocuments_;  // object index -> html, until placed
};

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_HTML_OUTPUT_H
