/*
 * Puts the events of a document into reading order as plain text. Body text goes through one fixed
 * buffer to the FILE, while the other parts are collected as strings and written before or after
 * it. Part ends have to match part begins, and EndDocument has to come last, since it writes what
 * is still held. A write error is latched in failed_.
 */
#include "tools/text_output.h"

#include <algorithm>

namespace ich6::tools {

using host::PartKind;

// The buffer is emptied even after a failure, so end_ stays within it.
void TextOutput::Drain() {
    const size_t n = static_cast<size_t>(end_ - buffer_.get());
    if (!failed_ && n != 0 && std::fwrite(buffer_.get(), 1, n, out_) != n) failed_ = true;
    end_ = buffer_.get();
}

// Put may leave the buffer exactly full; k is then 0 on the first pass, and Drain makes the room
// that lets the loop go on.
void TextOutput::Write(std::string_view s) {
    while (!s.empty() && !failed_) {
        const size_t k = std::min(s.size(), static_cast<size_t>(buffer_.get() + kWriteSize - end_));
        std::memcpy(end_, s.data(), k);
        end_ += k;
        s.remove_prefix(k);
        if (end_ == buffer_.get() + kWriteSize) Drain();
    }
}

void TextOutput::WritePart(const Part& p) {
    if (options_.bodyOnly) return;
    Write("[" + p.label + "]\n");
    Write(p.text);
    if (!p.text.empty() && p.text.back() != '\n') Write("\n");
    Write("\n");
}

// Frames belong to the text that holds them; the body streams.
void TextOutput::PutElsewhere(std::string_view s) {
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
            // Only the first body releases the held parts; [body] is written only when something
            // precedes it.
            if (!bodyStarted_) {
                bodyStarted_ = true;
                for (const auto& p : before_) WritePart(p);
                if (!before_.empty() && !options_.bodyOnly) Write("[body]\n");
                before_.clear();
            }
            break;
        case PartKind::Frame: break;
        case PartKind::SecondaryText: collecting_.push_back({"secondary text", {}}); break;
        // Ids count from 0, labels from 1.
        case PartKind::SubDocument: collecting_.push_back({"embedded document " + std::to_string(id + 1), {}}); break;
        case PartKind::HeaderFooter:
            collecting_.push_back({hf ? host::HeaderFooterName(hf->type) : "header/footer", {}});
            break;
    }
}

void TextOutput::EndPart(PartKind kind, uint32_t) {
    // An end that doesn't match the innermost part is ignored, which keeps collecting_ in step
    // with stack_.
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
    // Still filled only when no body ever began.
    for (const auto& p : before_) WritePart(p);
    before_.clear();
    if (!after_.empty() && !options_.bodyOnly) Write("\n");
    for (const auto& p : after_) WritePart(p);
    after_.clear();
    Drain();
    // fwrite may have stopped in stdio's own buffer, so a late error shows here.
    if (std::fflush(out_) != 0) failed_ = true;
}

}  // namespace ich6::tools
