// HTML rendering of a document: one self-contained HTML5 page in UTF-8,
// built from the listener's events. The page is a sheet of the document's
// page size and margins (and the same through CSS @page when printed):
// headers and the page line at the top, the secondary text, the body,
// footers at the bottom; frames and embedded sub-documents stand where the
// text anchors them. Everything taken from the document is escaped.
#ifndef ICH6_TOOLS_HTML_OUTPUT_H
#define ICH6_TOOLS_HTML_OUTPUT_H

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/listener.h"

namespace ich6::tools {

struct HtmlOptions {
    std::string title;  // the page title, usually the file name
};

class HtmlOutput : public host::DocumentEvents {
public:
    HtmlOutput(std::FILE* out, HtmlOptions options);
    ~HtmlOutput() override;
    bool failed() const { return failed_; }

    void BeginPart(host::PartKind kind, uint32_t id, const host::HeaderFooterBlock* hf) override;
    void EndPart(host::PartKind kind, uint32_t id) override;
    void Text(const std::string& utf8, const host::CharFormat& format) override;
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
        uint32_t width = 0, height = 0;                        // twips; 0 unknown
        uint32_t top = 0, bottom = 0, left = 0, right = 0;     // twips
        bool hasSize = false, hasMargins = false;
    };
    struct StyleDef {
        host::ParaFormat para;
        host::CharFormat chars;
    };

    Flow& Top();
    void Inline(const std::string& html, const host::CharFormat* format);
    void Block(const std::string& html);
    void CloseSpan(Flow& f);
    void EndParagraphPieces(Flow& f, const host::ParaFormat& p);
    std::string FinishFlow(Flow& f);
    std::string CharClass(const host::CharFormat& f);
    std::string CharCss(const host::CharFormat& f) const;
    std::string ParaCss(const host::ParaFormat& p) const;
    std::string ParaAttributes(const host::ParaFormat& p) const;
    std::string FontFamily(uint32_t key) const;
    std::string StyleSheet() const;
    std::string CharClassRules(size_t from) const;
    // Writes the page up to the body: everything reported before it.
    void StartPage();
    // Writes the headers and the secondary text held so far, and forgets them.
    void WriteHeldParts();
    void Write(const std::string& s);

    std::FILE* out_;
    HtmlOptions options_;
    bool failed_ = false;
    std::vector<std::unique_ptr<Flow>> flows_;   // open parts, innermost last
    std::map<uint32_t, std::string> fonts_;       // key -> name
    std::map<uint32_t, StyleDef> styles_;
    std::map<std::string, size_t> charClassIndex_;  // format key -> class number
    std::vector<host::CharFormat> charClasses_;       // by class number
    Page page_;
    std::vector<uint32_t> tabStops_;
    std::vector<std::string> headers_, footers_;
    std::string secondary_;
    std::string body_;  // body text not written as it came (no page started yet)
    std::map<uint32_t, std::string> subDocuments_;  // object index -> html, until placed
    // The page up to the body is written when the body begins; the body
    // then streams paragraph by paragraph, and the classes first met in it
    // get a style element of their own at the end of the page.
    bool started_ = false;
    size_t classesInHead_ = 0;
};

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_HTML_OUTPUT_H
