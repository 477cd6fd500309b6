/*
 * Builds one JSON object as a string, appending field by field in a fixed order. The container
 * summary supplies the size, format and stream table, the collector the document's counts, fonts
 * and page, and the listener the two counts of conversion trouble. Nothing is computed or checked
 * here, so all the inputs must be final before the call. Strings pass through JsonString, which
 * has to supply the quotes, since the literals around it have none.
 */
#include "tools/info_report.h"

#include "tools/utf8.h"

namespace ich6::tools {

std::string JsonDescription(const std::string& file, const ContainerSummary& s, const InfoCollector& c,
                            const host::Listener& l, bool incomplete) {
    std::string j = "{\n";
    j += "  \"file\": " + JsonString(file) + ",\n";
    j += "  \"size\": " + std::to_string(s.fileSize) + ",\n";
    // A version other than 2 or 3 gets the layout "unknown", but its number is still written.
    j += "  \"format\": {\"version\": " + std::to_string(s.version) + ", \"layout\": \"" +
         (s.version == 3 ? "32-bit" : s.version == 2 ? "16-bit" : "unknown") + "\", \"template\": " + (s.isTemplate ? "true" : "false") + "},\n";
    j += "  \"blockSize\": " + std::to_string(s.blockSize) + ",\n";
    j += "  \"streams\": [";
    for (size_t i = 0; i < s.streams.size(); ++i) {
        const auto& e = s.streams[i];
        // The separator goes before every entry but the first, so the array never ends in a comma.
        // The std::string wrapper is needed because + cannot join two C strings.
        j += std::string(i ? ",\n    " : "\n    ") + "{\"id\": " + std::to_string(e.id) +
             ", \"type\": " + std::to_string(e.type) + ", \"name\": " + JsonString(StreamTypeName(e.type)) +
             ", \"length\": " + std::to_string(e.length) + ", \"offset\": " + std::to_string(e.offset) + "}";
    }
    j += s.streams.empty() ? "],\n" : "\n  ],\n";
    j += "  \"embeddedObjects\": " + std::to_string(c.embeddedObjects) + ",\n";
    j += "  \"subDocuments\": " + std::to_string(c.subDocuments) + ",\n";
    j += "  \"styles\": " + std::to_string(c.styles) + ",\n";
    j += "  \"fonts\": [";
    for (size_t i = 0; i < c.fonts.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"key\": " + std::to_string(c.fonts[i].key) +
             ", \"name\": " + JsonString(c.fonts[i].name) + "}";
    j += "],\n";
    // Either half is enough for a page object: with a size but no margins, the margin fields carry
    // whatever the collector holds.
    if (c.hasSize || c.hasMargins) {
        j += "  \"page\": {\"widthTwips\": " + std::to_string(c.width) + ", \"heightTwips\": " +
             std::to_string(c.height) + ", \"marginTopTwips\": " + std::to_string(c.top) +
             ", \"marginBottomTwips\": " + std::to_string(c.bottom) + ", \"marginLeftTwips\": " +
             std::to_string(c.left) + ", \"marginRightTwips\": " + std::to_string(c.right) + "},\n";
    } else {
        j += "  \"page\": null,\n";
    }
    j += "  \"tabStops\": " + std::to_string(c.tabStops) + ",\n";
    j += "  \"headers\": " + std::to_string(c.headers) + ",\n";
    j += "  \"footers\": " + std::to_string(c.footers) + ",\n";
    j += "  \"secondaryTextCharacters\": " + std::to_string(c.secondaryCharacters) + ",\n";
    j += "  \"paragraphs\": " + std::to_string(c.paragraphs) + ",\n";
    j += "  \"characters\": " + std::to_string(c.characters) + ",\n";
    j += "  \"unconvertibleCharacters\": " + std::to_string(l.unconvertible()) + ",\n";
    j += "  \"inconsistencies\": " + std::to_string(l.inconsistencies()) + ",\n";
    // The last field has no comma, so a field added after it must bring one here.
    j += std::string("  \"incomplete\": ") + (incomplete ? "true" : "false") + "\n";
    j += "}";
    return j;
}

}  // namespace ich6::tools
