// The description `ich6 info` gives of one document: what the filter
// reports, gathered from the listener's events, written as text or as one
// JSON object beside what the file's own header and directory say.
#ifndef ICH6_TOOLS_INFO_RECORD_H
#define ICH6_TOOLS_INFO_RECORD_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hostkit/listener.h"
#include "tools/container_summary.h"

namespace ich6::tools {

// Gathers the filter's reports.
class InfoCollector : public host::DocumentEvents {
public:
    struct FontEntry {
        uint32_t key;
        std::string name;
    };
    std::vector<FontEntry> fonts;
    size_t styles = 0;  // besides the two default definitions
    size_t subDocuments = 0, embeddedObjects = 0, headers = 0, footers = 0, tabStops = 0;
    size_t paragraphs = 0, characters = 0, secondaryCharacters = 0;
    // Embedded documents the object list names, counted by the host from
    // the file; those the filter delivered no sub-document for are lost.
    size_t listedDocuments = 0;
    size_t FoundDocuments() const { return std::max(listedDocuments, subDocuments); }
    size_t UnreadDocuments() const { return FoundDocuments() - subDocuments; }
    bool hasSize = false, hasMargins = false;
    uint32_t height = 0, width = 0, top = 0, bottom = 0, left = 0, right = 0;

    void BeginPart(host::PartKind kind, uint32_t, const host::HeaderFooterBlock* hf) override {
        parts_.push_back(kind);
        if (kind == host::PartKind::SubDocument) ++subDocuments;
        if (kind == host::PartKind::HeaderFooter) ++(hf != nullptr && hf->header ? headers : footers);
    }
    void EndPart(host::PartKind, uint32_t) override {
        if (!parts_.empty()) parts_.pop_back();
    }
    void Text(std::string_view utf8, const host::CharFormat&) override {
        size_t n = 0;
        for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
        if (InBody()) characters += n;
        if (!parts_.empty() && parts_.back() == host::PartKind::SecondaryText) secondaryCharacters += n;
    }
    void ParagraphBreak(const host::ParaFormat&) override {
        if (InBody()) ++paragraphs;
    }
    void Font(uint32_t key, const std::string& name) override {
        if (key < 0x80000000u) fonts.push_back({key, name});
    }
    void TabStops(const std::vector<uint32_t>& positions) override { tabStops = positions.size(); }
    void PageProperty(uint32_t cls, uint32_t a, uint32_t b) override {
        if (cls == 34) {
            height = a;
            width = b;
            hasSize = true;
        } else if (cls == 20) {
            top = a;
            bottom = b;
            hasMargins = true;
        } else if (cls == 37) {
            left = a;
            right = b;
            hasMargins = true;
        }
    }
    void StyleDefinition(uint32_t key, const host::ParaFormat&, const host::CharFormat&) override {
        if (key < 0x80000000u && key != 0 && key != 0xFFFF) ++styles;
    }
    void EmbeddedObject(uint32_t) override { ++embeddedObjects; }

private:
    bool InBody() const {
        for (auto k : parts_)
            if (k != host::PartKind::Body && k != host::PartKind::Frame) return false;
        return !parts_.empty();
    }
    std::vector<host::PartKind> parts_;
};

// `incomplete`: the document claims more than the file holds, and the
// filter read up to where the data ends.
void WriteText(std::FILE* out, const std::string& file, const ContainerSummary& s, const InfoCollector& c,
               const host::Listener& l, bool incomplete);
void WriteJson(std::FILE* out, const std::string& file, const ContainerSummary& s, const InfoCollector& c,
               const host::Listener& l, bool incomplete);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_INFO_RECORD_H
