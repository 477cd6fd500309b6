// What a renderer receives from the listener (hostkit/listener.h): parts,
// paragraphs, UTF-8 text with its character format, tabs and breaks, and
// the settings side (fonts, tab stops, page properties, style
// definitions). The contract: parts nest and every BeginPart has its
// EndPart; within a part every paragraph ends with ParagraphBreak (the
// last one too), carrying the paragraph's own format; character formatting
// comes with each piece of text; formatting in force when a part opens is
// back in force when it closes.
#ifndef ICH6_HOST_DOCUMENT_EVENTS_H
#define ICH6_HOST_DOCUMENT_EVENTS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ich6::host {

enum class PartKind {
    Body,           // the main text
    SecondaryText,  // the short text kept in the style stream
    SubDocument,    // an embedded sub-document; id = object index
    HeaderFooter,   // a header, footer or the page line; id = block counter
    Frame,          // a frame inside a text; id = object number
};

struct HeaderFooterBlock {
    uint32_t type = 0;  // 8..22, see HeaderFooterName
    uint32_t number = 0;
    uint32_t distance = 0;
    bool header = false;
};
// "header" or "footer" for a block's type code.
std::string HeaderFooterName(uint32_t type);
// The printed pages a block belongs on, by its type code. The page line is
// reported with the every-page codes (14 and 22); the two others, in the
// order of their block numbers, are odd and even pages.
enum class PageSelection { Every, Odd, Even };
PageSelection HeaderFooterPages(uint32_t type);

// Character formatting in force, as the filter switches it.
struct CharFormat {
    bool bold = false;       // attribute (8, 2)
    bool italic = false;     // attribute (8, 3)
    bool underline = false;  // attribute (8, 4)
    bool strike = false;     // attribute (8, 12)
    bool emphasis = false;   // attribute (8, 11), one character
    int32_t colour = -1;     // as reported: 0x00BBGGRR, -1 none (see ColourRgb)
    uint32_t fontKey = 0;    // last selected font, 0 none
    uint32_t sizeTwips = 0;  // property 9 (or a header text's size), 0 = style default
    bool operator==(const CharFormat&) const = default;
};

// 0xRRGGBB of a reported colour. The filter's colour values keep red in the
// low byte: its palettes map to black, blue, red, magenta, green, cyan and
// yellow in the order of the classic eight-colour palette only that way.
uint32_t ColourRgb(int32_t reported);

struct ParaFormat {
    int align = 0;  // 0 unset, 1 left, 2 right, 3 centre
    uint32_t styleKey = 0;
    int32_t lineHeightTwips = 0;  // exact line pitch (property 14, 0x202 or 0x203)
    int32_t lineGapPercent = 0;   // proportional (property 14, 0x205): gap between lines, % of the line
    // Indents from 99 (104, left, right, first line), in characters; the
    // first line's is measured from the same edge as the left indent.
    bool hasIndents = false;
    int32_t indentLeft = 0, indentRight = 0, indentFirst = 0;
    bool operator==(const ParaFormat&) const = default;
};

// What of the formatting a renderer uses, and so what the listener works
// out for it.
enum class FormatUse {
    // All of it: each piece of text in one character format.
    Pieces,
    // All of it, but text is not cut into pieces where only the character
    // formatting changes: a piece carries the format in force at its end.
    Merged,
    // None: text and structure alone. The formats passed with text and
    // paragraph breaks are the defaults, and neither style definitions nor
    // the rest of the settings side (fonts, tab stops, page properties) are
    // reported; the filter is not even asked for them.
    None,
};

// What a renderer receives. Text is UTF-8, valid only during the call.
class DocumentEvents {
public:
    virtual ~DocumentEvents() = default;
    virtual void BeginPart(PartKind /*kind*/, uint32_t /*id*/, const HeaderFooterBlock* /*hf*/) {}
    virtual void EndPart(PartKind /*kind*/, uint32_t /*id*/) {}
    virtual void Text(std::string_view /*utf8*/, const CharFormat& /*format*/) {}
    virtual void Tab() {}
    virtual void PageNumber() {}
    virtual void LineBreak() {}
    virtual void ParagraphBreak(const ParaFormat& /*ending*/) {}
    virtual void ObjectAnchor(uint32_t /*objectNumber*/) {}
    // A division of the text into `parts` columns, `gapTwips` apart, until
    // DivisionEnd.
    virtual void DivisionBegin(uint32_t /*parts*/, uint32_t /*gapTwips*/) {}
    virtual void DivisionEnd() {}
    virtual void Font(uint32_t /*key*/, const std::string& /*nameUtf8*/) {}
    // One complete list of default tab stops, positions as reported.
    virtual void TabStops(const std::vector<uint32_t>& /*positions*/) {}
    // Page layout of the main document: property class 34, 37 or 20 with
    // its two values in twips.
    virtual void PageProperty(uint32_t /*cls*/, uint32_t /*a*/, uint32_t /*b*/) {}
    virtual void StyleDefinition(uint32_t /*key*/, const ParaFormat& /*para*/, const CharFormat& /*chars*/) {}
    // The description of embedded object `index` (routine 75), at the end.
    virtual void EmbeddedObject(uint32_t /*index*/) {}
    // The filter found the file inconsistent (routine 20).
    virtual void Inconsistency() {}
    virtual void EndDocument() {}
    // How much of the formatting the renderer uses (FormatUse).
    virtual FormatUse Formatting() const { return FormatUse::Pieces; }
};

}  // namespace ich6::host

#endif  // ICH6_HOST_DOCUMENT_EVENTS_H
