/*
 * Renders the facts gathered about one document either as labelled lines for people or as a single
 * JSON object. Both writers take the container summary for what the file itself states, and the
 * collector and listener for what the filter reported. They change none of these, so the counts
 * must be complete before either is called. Small helpers turn lengths and version numbers into
 * wording, and the two writers share the format name so that they agree on it.
 */
#include "tools/info_record.h"

#include "tools/utf8.h"

namespace ich6::tools {

namespace {

// Twips as millimetres to a tenth: 16836 -> "297".
std::string Mm(uint32_t twips) {
    // An inch is 1440 twips or 254 tenths of a millimetre, and adding 720, half the divisor,
    // rounds to the nearest tenth. For 16836 the sum is 4277064, which divides to 2970 tenths. The
    // product is taken in 64 bits because in 32 it would overflow above 16909320 twips.
    const uint64_t tenths = (uint64_t{twips} * 254 + 720) / 1440;
    std::string s = std::to_string(tenths / 10);
    if (tenths % 10 != 0) s += "." + std::to_string(tenths % 10);
    return s;
}

std::string Layout(uint16_t version) {
    return version == 3 ? "32-bit layout" : version == 2 ? "16-bit layout" : "unknown layout";
}

// The format as its users name it: the release that writes it and the
// extension files of that kind carry ("Ichitaro 6 template (.juw)").
std::string FormatName(const ContainerSummary& s) {
    const char* kind = s.isTemplate ? "template" : "document";
    if (s.version == 2) return std::string("Ichitaro 5 ") + kind + (s.isTemplate ? " (.jtw)" : " (.jaw)");
    if (s.version == 3) return std::string("Ichitaro 6 ") + kind + (s.isTemplate ? " (.juw)" : " (.jbw)");
    // Any version but 2 and 3 gets no extension, as in "unknown template".
    return std::string("unknown ") + kind;
}

}  // namespace

void WriteText(std::FILE* out, const std::string& file, const ContainerSummary& s, const InfoCollector& c,
               const host::Listener& l, bool incomplete) {
    std::fprintf(out, "file: %s\n", ValidUtf8(file).c_str());
    std::fprintf(out, "format: %s [version word %u, %s]\n", FormatName(s).c_str(), s.version,
                 Layout(s.version).c_str());
    std::fprintf(out, "size: %llu bytes\n", static_cast<unsigned long long>(s.fileSize));
    std::fprintf(out, "block size: %u bytes\n", s.blockSize);
    std::fprintf(out, "streams: %zu\n", s.streams.size());
    // The colon is joined to the name before padding, so that the lengths line up in a column for
    // names of up to 21 bytes.
    for (const auto& e : s.streams)
        std::fprintf(out, "  %-22s %10u bytes at %llu%s\n", (StreamTypeName(e.type) + ":").c_str(), e.length,
                     static_cast<unsigned long long>(e.offset), e.continuation ? " (continuation block)" : "");
    std::fprintf(out, "embedded objects: %zu\n", c.embeddedObjects);
    // Found is the larger of listed and delivered, so the subtraction behind "not read" cannot
    // wrap below zero: 3 listed and 1 delivered give 3 found, 2 not read; 0 listed and 2 delivered
    // give 2 and 0.
    std::fprintf(out, "embedded documents: %zu found, %zu not read\n", c.FoundDocuments(), c.UnreadDocuments());
    std::fprintf(out, "styles: %zu (besides the two default definitions)\n", c.styles);
    std::fprintf(out, "fonts: %zu\n", c.fonts.size());
    for (const auto& f : c.fonts) std::fprintf(out, "  %s\n", f.name.c_str());
    if (c.hasSize)
        std::fprintf(out, "page: %s x %s mm (%s)\n", Mm(c.width).c_str(), Mm(c.height).c_str(),
                     c.width > c.height ? "landscape" : "portrait");
    else
        std::fprintf(out, "page: not given\n");
    // Either pair of margins, top and bottom or left and right, sets this flag, so a pair that was
    // not reported prints as 0.
    if (c.hasMargins)
        std::fprintf(out, "margins: top %s, bottom %s, left %s, right %s mm\n", Mm(c.top).c_str(), Mm(c.bottom).c_str(),
                     Mm(c.left).c_str(), Mm(c.right).c_str());
    std::fprintf(out, "tab stops: %zu\n", c.tabStops);
    std::fprintf(out, "headers: %zu\nfooters: %zu\n", c.headers, c.footers);
    std::fprintf(out, "secondary text: %zu characters\n", c.secondaryCharacters);
    // Both counts take in frames as well as the body, and characters are code points, not bytes.
    std::fprintf(out, "main text: %zu paragraphs, %zu characters\n", c.paragraphs, c.characters);
    if (l.unconvertible() != 0)
        std::fprintf(out, "characters without a Unicode equivalent: %llu\n",
                     static_cast<unsigned long long>(l.unconvertible()));
    if (l.inconsistencies() != 0)
        std::fprintf(out, "inconsistencies reported by the filter: %llu\n",
                     static_cast<unsigned long long>(l.inconsistencies()));
    if (incomplete) std::fprintf(out, "incomplete: the document claims more than the file holds\n");
}

// Builds the object in memory and writes it in one call. Lengths stay in twips, unlike the rounded
// millimetres of the text form.
void WriteJson(std::FILE* out, const std::string& file, const ContainerSummary& s, const InfoCollector& c,
               const host::Listener& l, bool incomplete) {
    std::string j = "{\n";
    j += "  \"file\": " + JsonString(file) + ",\n";
    j += "  \"size\": " + std::to_string(s.fileSize) + ",\n";
    j += "  \"format\": {\"name\": " + JsonString(FormatName(s)) + ", \"version\": " + std::to_string(s.version) +
         ", \"layout\": \"" +
         (s.version == 3   ? "32-bit"
          : s.version == 2 ? "16-bit"
                           : "unknown") +
         "\", \"template\": " + (s.isTemplate ? "true" : "false") + "},\n";
    j += "  \"blockSize\": " + std::to_string(s.blockSize) + ",\n";
    j += "  \"streams\": [";
    // The comma goes before each element but the first, so none trails the last.
    for (size_t i = 0; i < s.streams.size(); ++i) {
        const auto& e = s.streams[i];
        j += std::string(i ? ",\n    " : "\n    ") + "{\"id\": " + std::to_string(e.id) +
             ", \"type\": " + std::to_string(e.type) + ", \"name\": " + JsonString(StreamTypeName(e.type)) +
             ", \"length\": " + std::to_string(e.length) + ", \"offset\": " + std::to_string(e.offset) + "}";
    }
    // An empty list closes on its own line as [].
    j += s.streams.empty() ? "],\n" : "\n  ],\n";
    j += "  \"embeddedObjects\": " + std::to_string(c.embeddedObjects) + ",\n";
    j += "  \"subDocuments\": " + std::to_string(c.subDocuments) + ",\n";
    j += "  \"embeddedDocumentsFound\": " + std::to_string(c.FoundDocuments()) + ",\n";
    j += "  \"embeddedDocumentsNotRead\": " + std::to_string(c.UnreadDocuments()) + ",\n";
    j += "  \"styles\": " + std::to_string(c.styles) + ",\n";
    j += "  \"fonts\": [";
    for (size_t i = 0; i < c.fonts.size(); ++i)
        j += std::string(i ? ", " : "") + "{\"key\": " + std::to_string(c.fonts[i].key) +
             ", \"name\": " + JsonString(c.fonts[i].name) + "}";
    j += "],\n";
    // Null only when neither size nor margins were reported; otherwise values not reported appear
    // as 0.
    if (c.hasSize || c.hasMargins) {
        j += "  \"page\": {\"widthTwips\": " + std::to_string(c.width) +
             ", \"heightTwips\": " + std::to_string(c.height) + ", \"marginTopTwips\": " + std::to_string(c.top) +
             ", \"marginBottomTwips\": " + std::to_string(c.bottom) +
             ", \"marginLeftTwips\": " + std::to_string(c.left) + ", \"marginRightTwips\": " + std::to_string(c.right) +
             "},\n";
    } else {
        j += "  \"page\": null,\n";
    }
    j += "  \"tabStops\": " + std::to_string(c.tabStops) + ",\n";
    j += "  \"headers\": " + std::to_string(c.headers) + ",\n";
    j += "  \"footers\": " + std::to_string(c.footers) + ",\n";
    j += "  \"secondaryTextCharacters\": " + std::to_string(c.secondaryCharacters) + ",\n";
    j += "  \"paragraphs\": " + std::to_string(c.paragraphs) + ",\n";
    j += "  \"characters\": " + std::to_string(c.characters) + ",\n";
    // Written even when zero, unlike in the text form, so that readers find the same keys in each
    // object.
    j += "  \"unconvertibleCharacters\": " + std::to_string(l.unconvertible()) + ",\n";
    j += "  \"inconsistencies\": " + std::to_string(l.inconsistencies()) + ",\n";
    j += std::string("  \"incomplete\": ") + (incomplete ? "true" : "false") + "\n";
    // No newline follows the brace, which leaves the caller free to put a comma after it.
    j += "}";
    std::fputs(j.c_str(), out);
}

}  // namespace ich6::tools
