// The settings side of a report, collected apart from the flow of text: a
// style definition (the calls between Open and Close with the style tag)
// gathers its paragraph and character format here and reaches the
// renderer whole at its Close; the default tab stops (routine 4 between
// properties 21 and 23) reach it as one list; font names (routine 104) and
// the main document's page properties (20, 34, 37) are passed on as they
// come. The listener routes these events here; while a style is open the
// formatting routines write into the style instead of the text's format.
#ifndef ICH6_HOST_STYLE_PAGE_COLLECTOR_H
#define ICH6_HOST_STYLE_PAGE_COLLECTOR_H

#include <cstdint>
#include <vector>

#include "hostkit/cp932_decoder.h"
#include "hostkit/document_events.h"

namespace ich6::host {

class StylePageCollector {
public:
    bool InStyle() const { return inStyle_; }
    void BeginStyle(uint32_t key);
    // Passes the style on, if one is open, and closes it.
    void EndStyle(DocumentEvents& out);
    // Closes it without passing it on.
    void DropStyle() { inStyle_ = false; }
    ParaFormat& StylePara() { return stylePara_; }
    CharFormat& StyleChars() { return styleChars_; }

    void BeginTabStops();
    void TabStop(uint32_t position) { tabStops_.push_back(position); }
    // Passes the list on when one was begun.
    void EndTabStops(DocumentEvents& out);

    // The name's codes decoded to UTF-8 (count's low byte is their number).
    void Font(uint32_t key, const uint16_t* codes, uint32_t count, const Cp932Decoder& decoder, DocumentEvents& out);
    // A page property counts only outside a style and outside every part.
    void PageProperty(uint32_t cls, uint32_t a, uint32_t b, bool topLevel, DocumentEvents& out);

private:
    bool inStyle_ = false;
    uint32_t styleKey_ = 0;
    ParaFormat stylePara_;
    CharFormat styleChars_;
    bool inTabList_ = false;
    std::vector<uint32_t> tabStops_;
};

}  // namespace ich6::host

#endif  // ICH6_HOST_STYLE_PAGE_COLLECTOR_H
