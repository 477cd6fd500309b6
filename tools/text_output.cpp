#include "tools/text_output.h"

namespace ich6::tools {

using host::PartKind;

namespace {
constexpr size_t kWriteSize = 64 * 1024;
}

void TextOutput::Drain() {
    if (!failed_ && !buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
        failed_ = true;
    }
    buffer_.clear();
}

void TextOutput::Write(std::string_view s) {
    if (s.empty() || failed_) return;
    buffer_ += s;
    if (buffer_.size() >= kWriteSize) Drain();
}

void TextOutput::WritePart(const Part& p) {
    if (options_.bodyOnly) return;
    Write("[" + p.label + "]\n");
    Write(p.text);
    if (!p.text.empty() && p.text.back() != '\n') Write("\n");
    Write("\n");
}

void TextOutput::Put(std::string_view s) {
    // Frames belong to the text that holds them; the body streams.
    if (!collecting_.empty()) {
        collecting_.back().text += s;
        return;
    }
    Write(s);
}

void TextOutput::BeginPart(PartKind kind, uint32_t id, const host::HeaderFooterBlock* hf) {
    stack_.push_back(kind);
    switch (kind) {
        case PartKind::Body:
            if (!bodyStarted_) {
                bodyStarted_ = true;
                for (const auto& p : before_) WritePart(p);
                if (!before_.empty() && !options_.bodyOnly) Write("[body]\n");
                before_.clear();
            }
            break;
        case PartKind::Frame: break;
        case PartKind::SecondaryText: collecting_.push_back({"secondary text", {}}); break;
        case PartKind::SubDocument: collecting_.push_back({"embedded document " + std::to_string(id + 1), {}}); break;
        case PartKind::HeaderFooter:
            collecting_.push_back({hf ? host::HeaderFooterName(hf->type) : "header/footer", {}});
            break;
    }
}

void TextOutput::EndPart(PartKind kind, uint32_t) {
    if (stack_.empty() || stack_.back() != kind) return;
    stack_.pop_back();
    if (kind == PartKind::Body || kind == PartKind::Frame) return;
    Part p = std::move(collecting_.back());
    collecting_.pop_back();
    if (kind == PartKind::SubDocument) {
        after_.push_back(std::move(p));
    } else if (bodyStarted_) {
        WritePart(p);
    } else {
        before_.push_back(std::move(p));
    }
}

void TextOutput::EndDocument() {
    for (const auto& p : before_) WritePart(p);
    before_.clear();
    if (!after_.empty() && !options_.bodyOnly) Write("\n");
    for (const auto& p : after_) WritePart(p);
    after_.clear();
    Drain();
    if (std::fflush(out_) != 0) failed_ = true;
}

}  // namespace ich6::tools
