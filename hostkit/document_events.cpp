/*
 * Stateless lookups turn a block's type code into a label and a page selection, and a reported
 * colour into 0xRRGGBB.
 */
#include "hostkit/document_events.h"

namespace ich6::host {

std::string HeaderFooterName(uint32_t type) {
    switch (type) {
        case 10:
        case 12:
        case 14: return "header";
        case 18:
        case 20:
        case 22: return "footer";
        default: return "header/footer";
    }
}

PageSelection HeaderFooterPages(uint32_t type) {
    switch (type) {
        case 12:
        case 20: return PageSelection::Odd;
        case 10:
        case 18: return PageSelection::Even;
        default: return PageSelection::Every;
    }
}

uint32_t ColourRgb(int32_t reported) {
    // The mask turns -1 (no colour) into 0xFFFFFF, so callers test for it first; 0x00FF8040 gives
    // 0x4080FF.
    const uint32_t v = static_cast<uint32_t>(reported) & 0xFFFFFFu;
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

}  // namespace ich6::host
