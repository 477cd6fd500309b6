#include "tools/html_output.h"

#include <charconv>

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

// Text of the document in HTML: markup characters escaped. The listener
// has already replaced everything that has no place in text.
std::string Escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c; break;
        }
    }
    return out;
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

// The generic family a document font falls back on: gothic faces are sans
// serif; everything else (mincho and the rest) is serif.
const char* GenericFamily(const std::string& name) {
    if (Contains(name, "ゴシック") || Contains(name, "ｺﾞｼｯｸ") || Contains(name, "Gothic") ||
        Contains(name, "gothic") || Contains(name, "GOTHIC") || Contains(name, "丸ゴ"))
        return "sans-serif";
    return "serif";
}

bool IsCharacterStyle(uint32_t key) { return (key & 0xFFFFu) == 0xFFFFu; }
// The base paragraph style of the document a style belongs to.
uint32_t BaseStyle(uint32_t key) { return key >= 0x80000000u ? (key & 0xFFFF0000u) : 0u; }

std::string FormatKey(const CharFormat& f) {
    return std::string(1, static_cast<char>('0' + f.bold + 2 * f.italic + 4 * f.underline + 8 * f.strike +
                                            16 * f.emphasis)) +
           ":" + Dec(f.colour) + ":" + Dec(f.fontKey) + ":" + Dec(f.sizeTwips);
}

}  // namespace

// One text being rendered: finished blocks, and the paragraph in progress
// as pieces (inline runs and blocks standing inside the paragraph, such as
// frames), which become <p> elements once the paragraph's format is known.
struct HtmlOutput::Flow {
    PartKind kind = PartKind::Body;
    uint32_t id = 0;
    host::HeaderFooterBlock hf;
    std::string html;
    struct Piece {
        bool block = false;
        std::string html;
    };
    std::vector<Piece> pieces;
    bool spanOpen = false;
    std::string spanClass;
    int divisions = 0;
    bool streams = false;  // the body: finished paragraphs go to the file at once
};

HtmlOutput::HtmlOutput(std::FILE* out, HtmlOptions options) : out_(out), options_(std::move(options)) {}
HtmlOutput::~HtmlOutput() = default;

HtmlOutput::Flow& HtmlOutput::Top() {
    // Events outside any part (which the listener does not produce) go to
    // the body.
    if (flows_.empty()) {
        auto f = std::make_unique<Flow>();
        f->kind = PartKind::Body;
        flows_.push_back(std::move(f));
    }
    return *flows_.back();
}

void HtmlOutput::CloseSpan(Flow& f) {
    if (f.spanOpen) {
        f.pieces.back().html += "</span>";
        f.spanOpen = false;
        f.spanClass.clear();
    }
}

void HtmlOutput::Inline(const std::string& html, const CharFormat* format) {
    Flow& f = Top();
    if (f.pieces.empty() || f.pieces.back().block) {
        f.pieces.push_back({});
        f.spanOpen = false;
    }
    if (format != nullptr) {
        const std::string cls = CharClass(*format);
        if (f.spanOpen && f.spanClass != cls) CloseSpan(f);
        if (!f.spanOpen && !cls.empty()) {
            f.pieces.back().html += "<span class=\"" + cls + "\">";
            f.spanOpen = true;
            f.spanClass = cls;
        }
    }
    f.pieces.back().html += html;
}

void HtmlOutput::Block(const std::string& html) {
    Flow& f = Top();
    if (!f.pieces.empty() && !f.pieces.back().block) CloseSpan(f);
    f.pieces.push_back({true, html});
}

void HtmlOutput::EndParagraphPieces(Flow& f, const ParaFormat& p) {
    if (!f.pieces.empty() && !f.pieces.back().block) CloseSpan(f);
    const std::string attrs = ParaAttributes(p);
    bool any = false;
    for (const auto& piece : f.pieces) {
        if (piece.block) {
            f.html += piece.html;
        } else {
            f.html += "<p" + attrs + ">" + piece.html + "</p>\n";
            any = true;
        }
    }
    // An empty paragraph keeps its line, as in the document.
    if (!any && f.pieces.empty()) f.html += "<p" + attrs + "><br></p>\n";
    f.pieces.clear();
    f.spanOpen = false;
}

std::string HtmlOutput::FinishFlow(Flow& f) {
    if (!f.pieces.empty()) EndParagraphPieces(f, ParaFormat{});
    for (; f.divisions > 0; --f.divisions) f.html += "</div>\n";
    return std::move(f.html);
}

// ---- events ------------------------------------------------------------------

void HtmlOutput::BeginPart(PartKind kind, uint32_t id, const host::HeaderFooterBlock* hf) {
    auto f = std::make_unique<Flow>();
    f->kind = kind;
    f->id = id;
    if (hf != nullptr) f->hf = *hf;
    if (kind == PartKind::Body && flows_.empty()) {
        StartPage();
        f->streams = true;
    }
    flows_.push_back(std::move(f));
}

void HtmlOutput::EndPart(PartKind kind, uint32_t id) {
    if (flows_.empty() || flows_.back()->kind != kind) return;
    std::unique_ptr<Flow> f = std::move(flows_.back());
    flows_.pop_back();
    const std::string html = FinishFlow(*f);
    switch (kind) {
        case PartKind::Body:
            if (f->streams) {
                Write(html);
            } else {
                body_ += html;
            }
            break;
        case PartKind::SecondaryText:
            secondary_ += "<aside class=\"ich6-secondary\">\n" + html + "</aside>\n";
            break;
        case PartKind::HeaderFooter: {
            const bool header = f->hf.header || host::HeaderFooterName(f->hf.type) == "header";
            const std::string div = "<div class=\"ich6-" + std::string(header ? "header" : "footer") +
                                    "\" data-block=\"" + Dec(f->hf.type) + "\">\n" + html + "</div>\n";
            (header ? headers_ : footers_).push_back(div);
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

void HtmlOutput::Text(const std::string& utf8, const CharFormat& format) { Inline(Escape(utf8), &format); }

void HtmlOutput::Tab() { Inline("\t", nullptr); }

void HtmlOutput::PageNumber() { Inline("<span class=\"ich6-page-number\">#</span>", nullptr); }

void HtmlOutput::LineBreak() { Inline("<br>", nullptr); }

void HtmlOutput::ParagraphBreak(const ParaFormat& ending) {
    Flow& f = Top();
    EndParagraphPieces(f, ending);
    if (f.streams) {
        Write(f.html);
        f.html.clear();
    }
}

void HtmlOutput::ObjectAnchor(uint32_t objectNumber) {
    // Object numbers count from 1; sub-documents are known by their index.
    const auto it = objectNumber > 0 ? subDocuments_.find(objectNumber - 1) : subDocuments_.end();
    if (it != subDocuments_.end()) {
        Block(it->second);
        subDocuments_.erase(it);
        return;
    }
    Inline("<span class=\"ich6-object\">[object " + Dec(objectNumber) + "]</span>", nullptr);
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

void HtmlOutput::Font(uint32_t key, const std::string& nameUtf8) { fonts_[key] = nameUtf8; }

void HtmlOutput::TabStops(const std::vector<uint32_t>& positions) { tabStops_ = positions; }

void HtmlOutput::PageProperty(uint32_t cls, uint32_t a, uint32_t b) {
    switch (cls) {
        case 34:  // page height, width
            page_.height = a;
            page_.width = b;
            page_.hasSize = a != 0 && b != 0;
            break;
        case 20:  // top, bottom margins
            page_.top = a;
            page_.bottom = b;
            page_.hasMargins = true;
            break;
        case 37:  // left, right margins
            page_.left = a;
            page_.right = b;
            page_.hasMargins = true;
            break;
        default: break;
    }
}

void HtmlOutput::StyleDefinition(uint32_t key, const ParaFormat& para, const CharFormat& chars) {
    styles_[key] = {para, chars};
}

// ---- CSS ---------------------------------------------------------------------

std::string HtmlOutput::CharClass(const CharFormat& f) {
    if (f == CharFormat{}) return "";
    const std::string key = FormatKey(f);
    auto it = charClassIndex_.find(key);
    if (it == charClassIndex_.end()) {
        it = charClassIndex_.emplace(key, charClasses_.size()).first;
        charClasses_.push_back(f);
    }
    return "ich6-c" + Dec(static_cast<int64_t>(it->second));
}

std::string HtmlOutput::FontFamily(uint32_t key) const {
    const auto it = fonts_.find(key);
    if (it == fonts_.end() || it->second.empty()) return "";
    return CssString(it->second) + "," + GenericFamily(it->second);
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
        case 1: css += "text-align:left;"; break;
        case 2: css += "text-align:right;"; break;
        case 3: css += "text-align:center;"; break;
        default: break;
    }
    if (p.hasIndents) {
        if (p.indentLeft != 0) css += "margin-left:" + Dec(p.indentLeft) + "em;";
        if (p.indentRight != 0) css += "margin-right:" + Dec(p.indentRight) + "em;";
        if (p.indentFirst != p.indentLeft)
            css += "text-indent:" + Dec(int64_t{p.indentFirst} - p.indentLeft) + "em;";
    }
    if (p.lineHeightTwips > 0) {
        css += "line-height:" + Pt(static_cast<uint32_t>(p.lineHeightTwips)) + ";";
    } else if (p.lineGapPercent > 0) {
        // The gap between lines as a share of the line: 60 gives 1.6.
        css += "line-height:" + Hundredths(static_cast<uint64_t>(100 + p.lineGapPercent)) + ";";
    }
    return css;
}

std::string HtmlOutput::ParaAttributes(const ParaFormat& p) const {
    std::string cls;
    if (styles_.count(BaseStyle(p.styleKey)) != 0) cls += "ich6-s" + Hex(BaseStyle(p.styleKey), 8);
    if (p.styleKey != BaseStyle(p.styleKey) && styles_.count(p.styleKey) != 0)
        cls += (cls.empty() ? "" : " ") + std::string("ich6-s") + Hex(p.styleKey, 8);
    std::string attrs;
    if (!cls.empty()) attrs += " class=\"" + cls + "\"";
    const std::string css = ParaCss(p);
    if (!css.empty()) attrs += " style=\"" + Escape(css) + "\"";
    return attrs;
}

std::string HtmlOutput::StyleSheet() const {
    std::string css;
    // The page: printed through @page, on screen as a sheet of the same
    // size with the margins inside it.
    if (page_.hasSize || page_.hasMargins) {
        css += "@page{";
        if (page_.hasSize) css += "size:" + Pt(page_.width) + " " + Pt(page_.height) + ";";
        if (page_.hasMargins)
            css += "margin:" + Pt(page_.top) + " " + Pt(page_.right) + " " + Pt(page_.bottom) + " " + Pt(page_.left) + ";";
        css += "}\n";
    }
    css += "html{background:#e8e8e8}\n";
    css += "body{margin:0;font-family:serif}\n";
    // On screen the footers sit at the foot of the sheet.
    css += ".ich6-sheet{box-sizing:border-box;background:#fff;margin:1em auto;box-shadow:0 0 4px #999;"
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
    css += "@media print{html{background:none}.ich6-sheet{display:block;width:auto;min-height:0;margin:0;padding:0;"
           "box-shadow:none}}\n";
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
    css += ".ich6-secondary{border-left:3px solid #ccc;padding-left:.5em;margin-bottom:1em;color:#333}\n";
    css += ".ich6-frame{border:1px solid #999;padding:.25em .5em;margin:.25em 0}\n";
    css += ".ich6-embedded{border:1px dashed #999;padding:.5em;margin:.5em 0}\n";
    css += ".ich6-label{font-family:sans-serif;font-size:75%;color:#666}\n";
    css += ".ich6-object{font-family:sans-serif;font-size:75%;color:#666}\n";
    for (const auto& [key, def] : styles_) {
        std::string rule = IsCharacterStyle(key) ? CharCss(def.chars) : ParaCss(def.para) + CharCss(def.chars);
        if (rule.empty()) continue;
        if (IsCharacterStyle(key)) {
            // The default character style of the main document holds for
            // the whole sheet; a sub-document's for its section.
            const std::string sel = key < 0x80000000u ? ".ich6-sheet"
                                                      : "#embedded-" + Dec(int64_t{(key >> 16) & 0x7FFF} + 1);
            css += sel + "{" + rule + "}\n";
        } else {
            css += ".ich6-s" + Hex(key, 8) + "{" + rule + "}\n";
        }
    }
    css += CharClassRules(0);
    return css;
}

std::string HtmlOutput::CharClassRules(size_t from) const {
    std::string css;
    for (size_t i = from; i < charClasses_.size(); ++i) {
        const std::string rule = CharCss(charClasses_[i]);
        if (!rule.empty()) css += ".ich6-c" + Dec(static_cast<int64_t>(i)) + "{" + rule + "}\n";
    }
    return css;
}

void HtmlOutput::Write(const std::string& s) {
    if (failed_ || s.empty()) return;
    if (std::fwrite(s.data(), 1, s.size(), out_) != s.size()) failed_ = true;
}

void HtmlOutput::WriteHeldParts() {
    if (!headers_.empty()) {
        Write("<header class=\"ich6-headers\">\n");
        for (const auto& h : headers_) Write(h);
        Write("</header>\n");
        headers_.clear();
    }
    Write(secondary_);
    secondary_.clear();
}

void HtmlOutput::StartPage() {
    if (started_) return;
    started_ = true;
    Write("<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n");
    Write("<meta name=\"generator\" content=\"ich6\">\n");
    Write("<title>" + Escape(ValidUtf8(options_.title)) + "</title>\n");
    Write("<style>\n" + StyleSheet() + "</style>\n</head>\n<body>\n<div class=\"ich6-sheet\">\n");
    classesInHead_ = charClasses_.size();
    WriteHeldParts();
    Write("<main class=\"ich6-body\">\n");
}

void HtmlOutput::EndDocument() {
    while (!flows_.empty()) EndPart(flows_.back()->kind, flows_.back()->id);
    StartPage();
    Write(body_);
    body_.clear();
    Write("</main>\n");
    // Headers or a secondary text reported after the body began (not in a
    // well-formed report) still appear, after it.
    WriteHeldParts();
    for (const auto& [index, html] : subDocuments_) Write(html);
    if (!footers_.empty()) {
        Write("<footer class=\"ich6-footers\">\n");
        for (const auto& f : footers_) Write(f);
        Write("</footer>\n");
    }
    const std::string late = CharClassRules(classesInHead_);
    if (!late.empty()) Write("<style>\n" + late + "</style>\n");
    Write("</div>\n</body>\n</html>\n");
    if (std::fflush(out_) != 0) failed_ = true;
}

}  // namespace ich6::tools
