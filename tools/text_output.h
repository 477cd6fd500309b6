// Plain-text rendering of a document: the body streamed as it comes, the
// parts reported before it (page line, headers and footers, the secondary
// text) first, embedded sub-documents after it, each marked.
#ifndef ICH6_TOOLS_TEXT_OUTPUT_H
#define ICH6_TOOLS_TEXT_OUTPUT_H

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostkit/listener.h"

namespace ich6::tools {

struct TextOptions {
    bool bodyOnly = false;  // leave out headers, footers, secondary text, sub-documents
};

class TextOutput : public host::DocumentEvents {
public:
    TextOutput(std::FILE* out, TextOptions options)
        : out_(out),
          options_(options),
          // Left uninitialised: every byte is written before it is used.
          // (Not make_unique_for_overwrite: the browser build's library lacks it.)
          buffer_(new char[kWriteSize]),
          end_(buffer_.get()) {}
    bool failed() const { return failed_; }

    void BeginPart(host::PartKind kind, uint32_t id, const host::HeaderFooterBlock* hf) override;
    void EndPart(host::PartKind kind, uint32_t id) override;
    void Text(std::string_view utf8, const host::CharFormat&) override { Put(utf8); }
    void Tab() override { Put("\t"); }
    void PageNumber() override { Put("#"); }
    void LineBreak() override { Put("\n"); }
    void ParagraphBreak(const host::ParaFormat&) override { Put("\n"); }
    void EndDocument() override;
    host::FormatUse Formatting() const override { return host::FormatUse::None; }

private:
    struct Part {
        std::string label;
        std::string text;
    };
    // The body's text goes straight into the buffer while it has room: one
    // copy per piece, and nearly every piece is a paragraph or less.
    void Put(std::string_view s) {
        if (collecting_.empty() && s.size() <= static_cast<size_t>(buffer_.get() + kWriteSize - end_)) [[likely]] {
            std::memcpy(end_, s.data(), s.size());
            end_ += s.size();
            return;
        }
        PutElsewhere(s);
    }
    void PutElsewhere(std::string_view s);
    void Write(std::string_view s);
    void Drain();  // the buffered output to the file
    void WritePart(const Part& p);

    std::FILE* out_;
    TextOptions options_;
    bool failed_ = false;
    // Nesting of parts; the body streams, everything else is collected.
    std::vector<host::PartKind> stack_;
    std::vector<Part> collecting_;
    std::vector<Part> before_;  // finished parts that precede the body
    std::vector<Part> after_;   // sub-documents, written after the body
    bool bodyStarted_ = false;
    // Output gathered into writes of kWriteSize: the body arrives in pieces
    // of a paragraph or less. [buffer_, end_) is not yet written.
    static constexpr size_t kWriteSize = 64 * 1024;
    std::unique_ptr<char[]> buffer_;
    char* end_;
};

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_TEXT_OUTPUT_H
