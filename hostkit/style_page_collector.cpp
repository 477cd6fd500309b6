/*
 * Holds a style's formats from BeginStyle to EndStyle, and a tab list from BeginTabStops to
 * EndTabStops, then hands each to DocumentEvents in one call; an End without its Begin sends
 * nothing.
 */
#include "hostkit/style_page_collector.h"

#include <string>

namespace ich6::host {

void StylePageCollector::BeginStyle(uint32_t key) {
    inStyle_ = true;
    styleKey_ = key;
    stylePara_ = ParaFormat{};
    styleChars_ = CharFormat{};
}

void StylePageCollector::EndStyle(DocumentEvents& out) {
    if (inStyle_) out.StyleDefinition(styleKey_, stylePara_, styleChars_);
    inStyle_ = false;
}

void StylePageCollector::BeginTabStops() {
    inTabList_ = true;
    tabStops_.clear();
}

void StylePageCollector::EndTabStops(DocumentEvents& out) {
    if (inTabList_) out.TabStops(tabStops_);
    inTabList_ = false;
    tabStops_.clear();
}

void StylePageCollector::Font(uint32_t key, const uint16_t* codes, uint32_t count, const Cp932Decoder& decoder,
                              DocumentEvents& out) {
    std::string name;
    for (uint32_t i = 0; i < (count & 0xFF); ++i) {
        const int32_t cp = decoder.Decode(codes[i]);
        // A code that does not decode, or decodes to a character unwanted in text, becomes U+FFFD,
        // so every code leaves a mark in the name. The sign is tested before the cast to unsigned.
        AppendUtf8(cp < 0 || IsUnwantedInText(static_cast<uint32_t>(cp)) ? 0xFFFD : static_cast<uint32_t>(cp), name);
    }
    out.Font(key, name);
}

void StylePageCollector::PageProperty(uint32_t cls, uint32_t a, uint32_t b, bool topLevel, DocumentEvents& out) {
    if (!inStyle_ && topLevel) out.PageProperty(cls, a, b);
}

}  // namespace ich6::host
