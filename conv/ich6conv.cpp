// The conversion library: the C interface of include/ich6/ich6conv.h over
// the host kit (streams, driver, listener) and the tools' outputs. Every
// entry point catches everything at its boundary and turns it into a
// status and the handle's message.
#include "ich6/ich6conv.h"

#include <algorithm>
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "conv/reader_stream.h"
#include "hostkit/driver.h"
#include "hostkit/listener.h"
#include "hostkit/streams.h"
#include "tools/command.h"
#include "tools/document_check.h"
#include "tools/filter_location.h"
#include "tools/html_output.h"
#include "tools/info_record.h"
#include "tools/object_list.h"
#include "tools/text_output.h"

using namespace ich6;

// The handle behind each open function. An open fills it step by step and sets the open flag last;
// a conversion drives the filter over the stream and leaves its result in status, message and the
// counters. One handle can be converted repeatedly, so results of the previous run are reset or
// overwritten.
struct ich6conv_document {
    std::string name;        // in the description and the page title
    std::string filterPath;  // empty: found near this library
    // Handed to the container check at open time. TakeOptions clears it when the caller sets
    // no_check.
    bool check = true;
    // Set only once the stream, summary and filter are all in place; the conversions refuse a
    // handle without it.
    bool open = false;
    std::unique_ptr<host::StreamBase> stream;
    // Does not own: it points at the same object as the stream member and stays null for files and
    // memory.
    conv::ReaderStream* reader = nullptr;  // the stream, when it reads through callbacks
    std::unique_ptr<host::FilterLibrary> filter;
    // Filled from the check at open time. Later conversions read its damage text to decide whether
    // the output ends early.
    tools::ContainerSummary summary;
    ich6conv_status status = ICH6CONV_OK;
    std::string message;
    // Counts of the last conversion, taken from the listener after the drive and set back to zero
    // when the conversion returns a failure.
    uint64_t unconvertible = 0;
    uint64_t inconsistencies = 0;
    std::string incomplete;  // why the last output ends early; empty: it does not
};

namespace {

// An event callback asked to stop; thrown through the listener, caught at
// the boundary.
struct StopConversion {};

// An enumerated value a C caller passed, read without assuming it is one of
// the enumerators: C allows any int there, C++ does not.
template <typename E>
int RawValue(const E& e) {
    // The copy below reads exactly one int, so an enumeration of another width must fail to
    // compile rather than be read partly or past its end.
    static_assert(sizeof(E) == sizeof(int));
    int v;
    std::memcpy(&v, &e, sizeof v);
    return v;
}

// Copies a caller's structure that may be older (shorter) than ours; the
// members it lacks keep their defaults.
template <typename T>
T Versioned(const T* given, T defaults) {
    // The caller must have set size, because it alone decides how much is read. If ours is 24
    // bytes and the caller says 16, 16 bytes are copied and the last 8 keep their defaults; if the
    // caller says 40, only our 24 are taken. A size of 0 copies nothing, so the whole structure
    // counts as not given.
    if (given == nullptr) return defaults;
    const size_t n = given->size < sizeof(T) ? given->size : sizeof(T);
    std::memcpy(static_cast<void*>(&defaults), given, n);
    // The copy brought the caller's size along; from here on the structure is complete in our
    // layout.
    defaults.size = sizeof(T);
    return defaults;
}

// All zero apart from the size: no filter path, no name, and no_check at 0, which leaves the
// container check on.
ich6conv_open_options DefaultOpenOptions() {
    ich6conv_open_options o{};
    o.size = sizeof o;
    return o;
}

// Records a failure and hands the status back, so callers can write "return Fail(...)". The status
// is stored before the message is copied: if that copy runs out of memory, the status still stands
// and the message is empty instead of stale.
ich6conv_status Fail(ich6conv_document& d, ich6conv_status status, const std::string& message) {
    d.status = status;
    try {
        d.message = message;
    } catch (...) {
        d.message.clear();
    }
    return status;
}

// Also wipes the message of an earlier failure, since the same handle may succeed on a later call.
ich6conv_status Succeed(ich6conv_document& d) {
    d.status = ICH6CONV_OK;
    d.message.clear();
    return ICH6CONV_OK;
}

// Runs an entry point's body; nothing thrown gets past it.
template <typename F>
ich6conv_status Guard(ich6conv_document& d, F&& body) {
    // The order of the handlers matters: bad_alloc derives from std::exception and would be
    // reported as an internal error if it came second. StopConversion has no base class, so it
    // needs its own handler to be told apart from the catch-all.
    try {
        return body();
    } catch (const StopConversion&) {
        return Fail(d, ICH6CONV_WRITE_FAILED, "an event callback stopped the conversion");
    } catch (const std::bad_alloc&) {
        return Fail(d, ICH6CONV_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return Fail(d, ICH6CONV_INTERNAL, std::string("internal error: ") + e.what());
    } catch (...) {
        return Fail(d, ICH6CONV_INTERNAL, "internal error");
    }
}

// The filter installed with this library, or beside it in a build tree.
std::string FilterNearThisLibrary() {
    // The address of a function of this library lets dladdr name the file it was loaded from. If
    // that gives nothing, the path stays empty and the search starts from the folder of an empty
    // path.
    Dl_info info{};
    std::string self;
    if (dladdr(reinterpret_cast<void*>(&ich6conv_open_file), &info) != 0 && info.dli_fname != nullptr)
        self = info.dli_fname;
    return tools::FindFilter(tools::FolderOf(self), tools::FilterSeenFrom::Library);
}

// Maps the exit codes shared with the command line tools to the library's statuses. Bad input
// splits in two: an input that could not be read is an I/O error, one that was read but is
// something else is not a document. A code without a case here stays an internal error. The
// check's reason becomes the message.
ich6conv_status CheckFailure(ich6conv_document& d, const tools::CheckedDocument& checked) {
    ich6conv_status s = ICH6CONV_INTERNAL;
    switch (checked.status) {
        case tools::kExitBadInput: s = checked.unreadable ? ICH6CONV_IO_ERROR : ICH6CONV_NOT_DOCUMENT; break;
        case tools::kExitOldVersion: s = ICH6CONV_OLD_VERSION; break;
        case tools::kExitDamaged: s = ICH6CONV_DAMAGED; break;
        default: break;
    }
    return Fail(d, s, checked.reason);
}

// What every open shares once the input is checked: the options and the
// filter.
void TakeOptions(ich6conv_document& d, const ich6conv_open_options* given, const char* defaultName) {
    // The strings are copied into the handle, so the caller's structure and its strings need not
    // outlive the open call.
    const ich6conv_open_options o = Versioned(given, DefaultOpenOptions());
    // A null path and an empty one mean the same; LoadFilter then searches near this library.
    d.filterPath = o.filter_path != nullptr ? o.filter_path : "";
    d.check = o.no_check == 0;
    // Only a null name takes the default. An empty name given on purpose is kept.
    d.name = o.name != nullptr ? o.name : defaultName;
}

// Called by the opens after the container check has passed, so a file that is not a document is
// reported as such even where no filter is installed.
ich6conv_status LoadFilter(ich6conv_document& d) {
    const std::string path = d.filterPath.empty() ? FilterNearThisLibrary() : d.filterPath;
    std::string error;
    d.filter = host::FilterLibrary::Load(path, &error);
    if (d.filter == nullptr) return Fail(d, ICH6CONV_NO_FILTER, "cannot load the filter library: " + error);
    return ICH6CONV_OK;
}

// A fresh handle for an open; null when even that cannot be had.
ich6conv_document* NewDocument(ich6conv_document** out) {
    // Null has two causes that the caller tells apart by looking at out again: no place for the
    // handle is an invalid argument, otherwise memory ran out. The handle is stored before the
    // open does its work, so it exists even when the open fails; the caller reads the message from
    // it and still has to close it.
    if (out == nullptr) return nullptr;
    *out = new (std::nothrow) ich6conv_document();
    return *out;
}

// Checks the container through a plain byte source and then loads the filter. The summary is
// stored only when the check accepts the document.
ich6conv_status CheckAndLoad(ich6conv_document& d, const tools::ByteSource& bytes, uint64_t size) {
    const tools::CheckedDocument checked = tools::CheckContainer(tools::ReadContainerSummary(bytes, size), d.check);
    if (checked.status != tools::kExitOk) return CheckFailure(d, checked);
    d.summary = checked.summary;
    return LoadFilter(d);
}

// The output FILE the tools' renderers write to, handing every piece to the
// caller's write callback.
struct WriteTarget {
    // Must outlive the FILE made over it, because closing the FILE can still flush into Write.
    ich6conv_write_fn write;
    void* user;
    bool failed = false;
    int error = 0;  // errno the callback left, 0 none

    static ssize_t Write(void* cookie, const char* data, size_t n) {
        auto* t = static_cast<WriteTarget*>(cookie);
        // After one refusal no further piece is offered to the callback, so the caller never
        // receives output with a gap in it.
        if (t->failed) return -1;
        // Cleared so that a value found after the callback was left there during the call, not by
        // something earlier. If it is still 0, Convert uses a general message in place of
        // strerror's.
        errno = 0;
        if (t->write(t->user, data, n) != 0) {
            t->failed = true;
            t->error = errno;
            return -1;
        }
        return static_cast<ssize_t>(n);
    }
};

// The result of fclose is dropped here. On the successful path ConvertInto has already flushed the
// stream and tested it for errors.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Gives the default HTML title: "/docs/a.jaw" becomes "a.jaw", and a name without a slash is
// returned whole.
std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The document's bytes read through its stream, for the host's own look at
// the file after the filter has run (the stream's position is not kept).
tools::ByteSource StreamBytes(HostStream& hs) {
    return [&hs](uint64_t offset, uint8_t* buf, size_t n) {
        // Seek takes a 32-bit offset, so a range that ends beyond 0xFFFFFFFF is refused instead of
        // being cut to a wrong position by the cast.
        if (offset + n > 0xFFFFFFFFu || hs.Seek(&hs, ICH6_SEEK_SET, static_cast<uint32_t>(offset)) != 0) return false;
        for (size_t done = 0; done < n;) {
            // One Read is asked for at most 65535 bytes, so larger requests go in pieces: 100000
            // bytes become 65535 and then 34465. A short read only advances done by what arrived,
            // and the loop asks for the rest.
            const uint32_t want = static_cast<uint32_t>(std::min<size_t>(n - done, 0xFFFF));
            uint32_t got = 0;
            // A read that yields nothing counts as failure; without this test the loop would never
            // end at the end of the file.
            if (hs.Read(&hs, buf + done, want, &got) != 0 || got == 0) return false;
            done += got;
        }
        return true;
    };
}

// Shared by ich6conv_open_file, when the size differs from the checked one, and by DriveInto, when
// a read fails during the drive.
constexpr const char* kChangedMessage = "the file changed or could not be read while it was converted";

// One drive of the filter over the document into the listener; the
// statuses of a conversion that could not finish.
ich6conv_status DriveInto(ich6conv_document& d, host::Listener& listener) {
    // A stream over the caller's callbacks is brought back to its start before each drive, since
    // an earlier conversion may have left it elsewhere.
    if (d.reader != nullptr) d.reader->Rewind();
    const host::DriveResult r = host::Drive(d.filter->api(), *d.stream, listener);
    if (!r.error.empty()) return Fail(d, ICH6CONV_NO_MEMORY, r.error);
    // The comparison relies on the order of ReadFault: Changed and the values after it end the
    // conversion, while PastEnd is dealt with further down. This test comes before the one on the
    // open result, so a document whose reads failed is reported as changed even if the filter then
    // rejected it.
    if (r.readFault >= host::ReadFault::Changed || (d.reader != nullptr && d.reader->failed()))
        return Fail(d, ICH6CONV_CHANGED, kChangedMessage);
    if (r.openResult != ICH6_OPEN_ACCEPTED)
        return Fail(d, ICH6CONV_REJECTED, "not an Ichitaro 5/6 document (the filter rejected it)");
    // The counters are read after Finish, so that they include whatever the listener settles only
    // at the end. They are not touched when the drive failed.
    listener.Finish();
    d.unconvertible = listener.unconvertible();
    d.inconsistencies = listener.inconsistencies();
    // Reading whole blocks, the filter also asks past the end of a complete
    // document; only a container that reaches beyond the file says that
    // something was cut off.
    if (r.readFault == host::ReadFault::PastEnd && !d.summary.damage.empty()) d.incomplete = d.summary.damage;
    return ICH6CONV_OK;
}

// Picks the renderer for the format, drives the document into it and flushes. The format is a
// plain int because the caller may have passed a value that is no enumerator.
ich6conv_status ConvertInto(ich6conv_document& d, int format, const ich6conv_convert_options& options, std::FILE* out) {
    bool renderFailed = false;
    ich6conv_status s = ICH6CONV_OK;
    switch (format) {
        case ICH6CONV_FORMAT_TEXT: {
            // The renderer is declared before the listener that refers to it, so the listener is
            // destroyed first. The failed flag has to be saved before the block ends and the
            // renderer is gone.
            tools::TextOutput text(out, tools::TextOptions{options.body_only != 0});
            host::Listener listener(text);
            s = DriveInto(d, listener);
            renderFailed = text.failed();
            break;
        }
        case ICH6CONV_FORMAT_HTML: {
            // Without a title from the caller the page is named after the last part of the
            // document's name.
            tools::HtmlOutput html(out,
                                   tools::HtmlOptions{options.title != nullptr ? options.title : BaseName(d.name)});
            host::Listener listener(html);
            s = DriveInto(d, listener);
            renderFailed = html.failed();
            break;
        }
        case ICH6CONV_FORMAT_INFO_JSON:
        case ICH6CONV_FORMAT_INFO_TEXT: {
            // The information formats write nothing during the drive: the collector gathers, and
            // the record is written once the whole document has been seen. A failed drive
            // therefore leaves no partial record.
            tools::InfoCollector collector;
            host::Listener listener(collector);
            s = DriveInto(d, listener);
            if (s != ICH6CONV_OK) break;
            // Reads the document's bytes again through the same stream, which moves its position;
            // this has to wait until the filter is done with it.
            collector.listedDocuments =
                tools::CountListedDocuments(StreamBytes(*d.stream->host()), d.summary).documents;
            if (format == ICH6CONV_FORMAT_INFO_JSON) {
                tools::WriteJson(out, d.name, d.summary, collector, listener, !d.incomplete.empty());
                std::fputc('\n', out);
            } else {
                tools::WriteText(out, d.name, d.summary, collector, listener, !d.incomplete.empty());
            }
            break;
        }
        default: return Fail(d, ICH6CONV_INVALID_ARGUMENT, "unknown output format " + std::to_string(format));
    }
    // DriveInto has already stored the status and message in the handle.
    if (s != ICH6CONV_OK) return s;
    // The flush pushes the buffered rest through the write callback now, while a failure can still
    // be reported. The bare status is returned without a message because only Convert can see the
    // errno kept in WriteTarget.
    if (renderFailed || std::fflush(out) != 0 || std::ferror(out)) return ICH6CONV_WRITE_FAILED;
    return ICH6CONV_OK;
}

ich6conv_status Convert(ich6conv_document& d, int format, const ich6conv_convert_options* given,
                        ich6conv_write_fn write, void* user) {
    // Reset before the argument checks, so that a refused call does not show the figures of the
    // previous conversion.
    d.unconvertible = d.inconsistencies = 0;
    d.incomplete.clear();
    if (!d.open) return Fail(d, ICH6CONV_INVALID_ARGUMENT, "the document is not open");
    if (write == nullptr) return Fail(d, ICH6CONV_INVALID_ARGUMENT, "no write callback given");
    // Zeroed defaults mean the whole text, not just the body, and a title taken from the
    // document's name.
    ich6conv_convert_options defaults{};
    defaults.size = sizeof defaults;
    const ich6conv_convert_options options = Versioned(given, defaults);
    // Declared before the FILE so that it is destroyed after it: fclose may still call Write with
    // this object as the cookie.
    WriteTarget target{write, user};
    // Only the write function is supplied: the stream is written from front to back, and closing
    // it needs no action on the target.
    std::unique_ptr<std::FILE, FileCloser> out(
        fopencookie(&target, "w", cookie_io_functions_t{nullptr, &WriteTarget::Write, nullptr, nullptr}));
    if (out == nullptr) return Fail(d, ICH6CONV_NO_MEMORY, "out of memory");
    // Pieces of 64 KiB: few callback calls even for large documents. The
    // text output gathers pieces of that size itself; another buffer would
    // only copy them once more.
    if (format == ICH6CONV_FORMAT_TEXT)
        std::setvbuf(out.get(), nullptr, _IONBF, 0);
    else
        std::setvbuf(out.get(), nullptr, _IOFBF, 64 * 1024);
    const ich6conv_status s = ConvertInto(d, format, options, out.get());
    // The callback's failure counts even if the renderer and stdio reported success. It does not
    // replace another error: a drive that failed as changed or rejected keeps that status.
    if (s == ICH6CONV_WRITE_FAILED || (s == ICH6CONV_OK && target.failed)) {
        d.unconvertible = d.inconsistencies = 0;
        d.incomplete.clear();
        return Fail(d, ICH6CONV_WRITE_FAILED,
                    std::string("cannot write the output: ") +
                        (target.error != 0 ? std::strerror(target.error) : "the write callback failed"));
    }
    // Here the message was set where the failure was found, so only the figures are cleared.
    if (s != ICH6CONV_OK) {
        d.unconvertible = d.inconsistencies = 0;
        d.incomplete.clear();
        return s;
    }
    return Succeed(d);
}

// A growing buffer from malloc, which ich6conv_free releases.
struct Buffer {
    // Has no destructor: ich6conv_convert_to_buffer either frees the block or hands it to the
    // caller.
    char* data = nullptr;
    size_t size = 0, capacity = 0;

    // Has the signature of a write callback, so the buffer conversion runs through the same path
    // as one with a callback of the caller's own.
    static int Append(void* user, const char* piece, size_t n) {
        auto* b = static_cast<Buffer*>(user);
        // The extra byte keeps room for the terminating zero that is written after the last piece.
        if (b->size + n + 1 > b->capacity) {
            // Starts at 4096 and doubles, so the copying done by realloc stays in proportion to
            // the output. A first piece of 5000 bytes needs 5001, and the capacity goes from 4096
            // to 8192.
            size_t want = b->capacity < 4096 ? 4096 : b->capacity;
            while (want < b->size + n + 1) want *= 2;
            char* grown = static_cast<char*>(std::realloc(b->data, want));
            // When realloc fails, the old block is still valid and still held in data, so the
            // caller can free it.
            if (grown == nullptr) {
                // WriteTarget::Write picks this errno up, and it ends as the reason in the
                // handle's message.
                errno = ENOMEM;
                return 1;
            }
            b->data = grown;
            b->capacity = want;
        }
        std::memcpy(b->data + b->size, piece, n);
        b->size += n;
        return 0;
    }
};

// Fills the C structure for one callback. A negative colour always reaches the caller as -1; other
// values are translated to RGB by ColourRgb.
void CopyChars(const host::CharFormat& f, ich6conv_char_format* c) {
    c->bold = f.bold;
    c->italic = f.italic;
    c->underline = f.underline;
    c->strike = f.strike;
    c->emphasis = f.emphasis;
    c->colour = f.colour < 0 ? -1 : static_cast<int32_t>(host::ColourRgb(f.colour));
    c->font_key = f.fontKey;
    c->size_twips = f.sizeTwips;
}

// The indents are copied whether or not hasIndents is set, so has_indents has to be read together
// with them.
void CopyPara(const host::ParaFormat& f, ich6conv_para_format* p) {
    p->align = f.align;
    p->style_key = f.styleKey;
    p->line_height_twips = f.lineHeightTwips;
    p->line_gap_percent = f.lineGapPercent;
    p->has_indents = f.hasIndents;
    p->indent_left = f.indentLeft;
    p->indent_right = f.indentRight;
    p->indent_first = f.indentFirst;
}

ich6conv_part_kind PartOf(host::PartKind k) {
    // There is no default case, so that a compiler that warns about unhandled enumerators points
    // here when a part kind is added. The return below serves values outside the enumeration.
    switch (k) {
        case host::PartKind::Body: return ICH6CONV_PART_BODY;
        case host::PartKind::SecondaryText: return ICH6CONV_PART_SECONDARY_TEXT;
        case host::PartKind::SubDocument: return ICH6CONV_PART_SUB_DOCUMENT;
        case host::PartKind::HeaderFooter: return ICH6CONV_PART_HEADER_FOOTER;
        case host::PartKind::Frame: return ICH6CONV_PART_FRAME;
    }
    return ICH6CONV_PART_BODY;
}

// The listener's events handed to the caller's C callbacks.
class EventBridge : public host::DocumentEvents {
public:
    EventBridge(const ich6conv_events& e, void* user) : e_(e), user_(user) {}

    void BeginPart(host::PartKind kind, uint32_t id, const host::HeaderFooterBlock* hf) override {
        // Lives on the stack for this one call: the callback must copy what it wants to keep. It
        // gets a null pointer for a part that came without a header or footer block.
        ich6conv_header_footer h{};
        if (hf != nullptr) {
            h.type = hf->type;
            h.number = hf->number;
            h.distance = hf->distance;
            h.header = hf->header;
        }
        Call(e_.begin_part, PartOf(kind), id, hf != nullptr ? &h : nullptr);
    }
    void EndPart(host::PartKind kind, uint32_t id) override { Call(e_.end_part, PartOf(kind), id); }
    // The text goes out as pointer and length. A string_view promises no terminating zero, so the
    // callback must go by the length; text and format are lent for the call only.
    void Text(std::string_view utf8, const host::CharFormat& format) override {
        ich6conv_char_format c{};
        CopyChars(format, &c);
        Call(e_.text, utf8.data(), utf8.size(), static_cast<const ich6conv_char_format*>(&c));
    }
    void Tab() override { Call(e_.tab); }
    void PageNumber() override { Call(e_.page_number); }
    void LineBreak() override { Call(e_.line_break); }
    void ParagraphBreak(const host::ParaFormat& ending) override {
        ich6conv_para_format p{};
        CopyPara(ending, &p);
        Call(e_.paragraph_break, static_cast<const ich6conv_para_format*>(&p));
    }
    void ObjectAnchor(uint32_t n) override { Call(e_.object_anchor, n); }
    void DivisionBegin(uint32_t parts, uint32_t gap) override { Call(e_.division_begin, parts, gap); }
    void DivisionEnd() override { Call(e_.division_end); }
    void Font(uint32_t key, const std::string& name) override { Call(e_.font, key, name.c_str()); }
    // An empty list is passed on with a count of 0, and its pointer must then not be read.
    void TabStops(const std::vector<uint32_t>& positions) override {
        Call(e_.tab_stops, positions.data(), positions.size());
    }
    void PageProperty(uint32_t cls, uint32_t a, uint32_t b) override { Call(e_.page_property, cls, a, b); }
    void StyleDefinition(uint32_t key, const host::ParaFormat& para, const host::CharFormat& chars) override {
        ich6conv_para_format p{};
        ich6conv_char_format c{};
        CopyPara(para, &p);
        CopyChars(chars, &c);
        Call(e_.style_definition, key, static_cast<const ich6conv_para_format*>(&p),
             static_cast<const ich6conv_char_format*>(&c));
    }
    void EmbeddedObject(uint32_t index) override { Call(e_.embedded_object, index); }
    void Inconsistency() override { Call(e_.inconsistency); }
    void EndDocument() override { Call(e_.end_document); }
    // With merge_text at 0, which ich6conv_events_init leaves, the listener is asked for pieces;
    // any other value asks for merged text.
    host::FormatUse Formatting() const override {
        return e_.merge_text == 0 ? host::FormatUse::Pieces : host::FormatUse::Merged;
    }

private:
    // The single way out to the caller's callbacks. A null callback means the event is ignored. A
    // nonzero answer throws StopConversion, which Guard turns into ICH6CONV_WRITE_FAILED.
    template <typename Fn, typename... Args>
    void Call(Fn fn, Args... args) {
        if (fn != nullptr && fn(user_, args...) != 0) throw StopConversion{};
    }
    // A copy, because ich6conv_convert_events passes in the temporary that Versioned returns.
    ich6conv_events e_;
    void* user_;
};

}  // namespace

extern "C" {

// Returns string literals, which the caller must not free. The value is switched on as an int, so
// a number that is no status falls through to "unknown status".
ICH6CONV_API const char* ich6conv_status_name(ich6conv_status status) {
    switch (RawValue(status)) {
        case ICH6CONV_OK: return "success";
        case ICH6CONV_NOT_DOCUMENT: return "not an Ichitaro 5/6 document";
        case ICH6CONV_OLD_VERSION: return "a version 4 document";
        case ICH6CONV_DAMAGED: return "truncated or malformed";
        case ICH6CONV_REJECTED: return "rejected by the filter";
        case ICH6CONV_IO_ERROR: return "could not be read";
        case ICH6CONV_NO_MEMORY: return "out of memory";
        case ICH6CONV_INTERNAL: return "internal error";
        case ICH6CONV_INVALID_ARGUMENT: return "invalid argument";
        case ICH6CONV_WRITE_FAILED: return "output could not be written";
        case ICH6CONV_NO_FILTER: return "the filter library could not be loaded";
        case ICH6CONV_CHANGED: return "changed or could not be read while it was converted";
    }
    return "unknown status";
}

ICH6CONV_API const char* ich6conv_version(void) { return ICH6_VERSION; }

ICH6CONV_API void ich6conv_open_options_init(ich6conv_open_options* options) {
    if (options != nullptr) *options = DefaultOpenOptions();
}

// Leaves the read and seek callbacks null; ich6conv_open_reader refuses the structure until both
// are set.
ICH6CONV_API void ich6conv_reader_init(ich6conv_reader* reader) {
    if (reader == nullptr) return;
    *reader = ich6conv_reader{};
    reader->size = sizeof *reader;
}

ICH6CONV_API void ich6conv_convert_options_init(ich6conv_convert_options* options) {
    if (options == nullptr) return;
    *options = ich6conv_convert_options{};
    options->size = sizeof *options;
}

// Every callback starts out null, so the caller sets only those for the events it wants.
ICH6CONV_API void ich6conv_events_init(ich6conv_events* events) {
    if (events == nullptr) return;
    *events = ich6conv_events{};
    events->size = sizeof *events;
}

ICH6CONV_API ich6conv_status ich6conv_open_file(const char* path, const ich6conv_open_options* options,
                                                ich6conv_document** out) {
    ich6conv_document* d = NewDocument(out);
    if (d == nullptr) return out == nullptr ? ICH6CONV_INVALID_ARGUMENT : ICH6CONV_NO_MEMORY;
    return Guard(*d, [&] {
        if (path == nullptr) return Fail(*d, ICH6CONV_INVALID_ARGUMENT, "no path given");
        // The path also serves as the document's name unless the options give one.
        TakeOptions(*d, options, path);
        // The file that was checked is the one read.
        int fd = -1;
        // The check hands back its open descriptor through fd.
        const tools::CheckedDocument checked = tools::CheckDocument(path, d->check, &fd);
        std::string error;
        // Adopted before the verdict is looked at, so the descriptor has already been handed over
        // when one of the returns below is taken. A failure to adopt is reported only after those
        // of the check and the filter, which say more.
        auto file = fd >= 0 ? host::FileStream::Adopt(fd, &error) : nullptr;
        if (checked.status != tools::kExitOk) return CheckFailure(*d, checked);
        d->summary = checked.summary;
        if (const ich6conv_status s = LoadFilter(*d); s != ICH6CONV_OK) return s;
        if (file == nullptr) return Fail(*d, ICH6CONV_IO_ERROR, error);
        // Cut or grown between the check's look at its size and the
        // stream's: what was checked is not what would be read.
        if (file->size() != d->summary.fileSize) return Fail(*d, ICH6CONV_CHANGED, kChangedMessage);
        d->stream = std::move(file);
        d->open = true;
        return Succeed(*d);
    });
}

ICH6CONV_API ich6conv_status ich6conv_open_memory(const void* data, size_t size, const ich6conv_open_options* options,
                                                  ich6conv_document** out) {
    ich6conv_document* d = NewDocument(out);
    if (d == nullptr) return out == nullptr ? ICH6CONV_INVALID_ARGUMENT : ICH6CONV_NO_MEMORY;
    return Guard(*d, [&] {
        // Null data with size 0 is let through and goes to the container check as an empty
        // document.
        if (data == nullptr && size != 0) return Fail(*d, ICH6CONV_INVALID_ARGUMENT, "no data given");
        TakeOptions(*d, options, "");
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied, so the caller may release its own memory as soon as the open
        // returns.
        auto stream = std::make_unique<host::BufferStream>(std::vector<uint8_t>(bytes, bytes + size));
        const std::vector<uint8_t>& held = stream->bytes();
        const tools::ByteSource source = [&held](uint64_t offset, uint8_t* buf, size_t n) {
            // Written as a subtraction so that a huge offset or length cannot wrap around. With
            // 100 bytes held, offset 90 and n 20 compares 20 with the 10 left and is refused; the
            // first test keeps the subtraction from going below zero.
            if (offset > held.size() || n > held.size() - offset) return false;
            // An empty buffer has no data pointer to copy nothing from.
            if (n != 0) std::memcpy(buf, held.data() + offset, n);
            return true;
        };
        if (const ich6conv_status s = CheckAndLoad(*d, source, held.size()); s != ICH6CONV_OK) return s;
        d->stream = std::move(stream);
        d->open = true;
        return Succeed(*d);
    });
}

ICH6CONV_API ich6conv_status ich6conv_open_reader(const ich6conv_reader* reader, const ich6conv_open_options* options,
                                                  ich6conv_document** out) {
    ich6conv_document* d = NewDocument(out);
    if (d == nullptr) return out == nullptr ? ICH6CONV_INVALID_ARGUMENT : ICH6CONV_NO_MEMORY;
    return Guard(*d, [&] {
        // A null reader turns into this empty one and is then refused by the test for the two
        // callbacks.
        ich6conv_reader none{};
        none.size = sizeof none;
        const ich6conv_reader r = Versioned(reader, none);
        if (r.read == nullptr || r.seek == nullptr)
            return Fail(*d, ICH6CONV_INVALID_ARGUMENT, "the reader needs a read and a seek callback");
        TakeOptions(*d, options, "");
        auto stream = std::make_unique<conv::ReaderStream>(r);
        if (!stream->Start()) return Fail(*d, ICH6CONV_IO_ERROR, "cannot seek in the document");
        // A byte source can only answer true or false, so the container check cannot tell a failed
        // read from a bad document. This flag remembers the failed read.
        bool readFailed = false;
        // Stays valid when the unique_ptr is moved into the handle, because the object itself does
        // not move.
        conv::ReaderStream* raw = stream.get();
        const tools::ByteSource source = [raw, &readFailed](uint64_t offset, uint8_t* buf, size_t n) {
            if (raw->ReadAt(offset, buf, n)) return true;
            readFailed = true;
            return false;
        };
        const tools::CheckedDocument checked =
            tools::CheckContainer(tools::ReadContainerSummary(source, raw->size()), d->check);
        // Tested before the verdict, which means nothing if the bytes behind it could not be read.
        if (readFailed) return Fail(*d, ICH6CONV_IO_ERROR, "the document could not be read");
        if (checked.status != tools::kExitOk) return CheckFailure(*d, checked);
        d->summary = checked.summary;
        if (const ich6conv_status s = LoadFilter(*d); s != ICH6CONV_OK) return s;
        d->reader = raw;
        d->stream = std::move(stream);
        d->open = true;
        return Succeed(*d);
    });
}

// Releases the stream, the filter and the strings with the handle, so pointers from
// ich6conv_message and ich6conv_incomplete_reason end here. Null is accepted and does nothing.
ICH6CONV_API void ich6conv_close(ich6conv_document* doc) { delete doc; }

// The pointer belongs to the handle and holds only until the next call that changes the message.
ICH6CONV_API const char* ich6conv_message(const ich6conv_document* doc) {
    return doc != nullptr ? doc->message.c_str() : "no document";
}

ICH6CONV_API ich6conv_status ich6conv_last_status(const ich6conv_document* doc) {
    return doc != nullptr ? doc->status : ICH6CONV_INVALID_ARGUMENT;
}

ICH6CONV_API uint64_t ich6conv_unconvertible_count(const ich6conv_document* doc) {
    return doc != nullptr ? doc->unconvertible : 0;
}

ICH6CONV_API uint64_t ich6conv_inconsistency_count(const ich6conv_document* doc) {
    return doc != nullptr ? doc->inconsistencies : 0;
}

// Null means that no early end was recorded, or that there is no document.
ICH6CONV_API const char* ich6conv_incomplete_reason(const ich6conv_document* doc) {
    return doc != nullptr && !doc->incomplete.empty() ? doc->incomplete.c_str() : nullptr;
}

ICH6CONV_API ich6conv_status ich6conv_convert(ich6conv_document* doc, ich6conv_format format,
                                              const ich6conv_convert_options* options, ich6conv_write_fn write,
                                              void* user) {
    if (doc == nullptr) return ICH6CONV_INVALID_ARGUMENT;
    // From here on the format travels as an int, and an unknown one is refused in ConvertInto.
    const int f = RawValue(format);
    return Guard(*doc, [&] { return Convert(*doc, f, options, write, user); });
}

ICH6CONV_API ich6conv_status ich6conv_convert_to_buffer(ich6conv_document* doc, ich6conv_format format,
                                                        const ich6conv_convert_options* options, char** data,
                                                        size_t* size) {
    // Cleared before anything can fail, so the caller finds null and 0 after an error and can pass
    // the pointer to ich6conv_free regardless.
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    if (doc == nullptr) return ICH6CONV_INVALID_ARGUMENT;
    if (data == nullptr || size == nullptr)
        return Fail(*doc, ICH6CONV_INVALID_ARGUMENT, "no place for the buffer given");
    Buffer buffer;
    const int f = RawValue(format);
    const ich6conv_status s = Guard(*doc, [&] { return Convert(*doc, f, options, &Buffer::Append, &buffer); });
    // A successful conversion that wrote nothing never called Append, so no block exists yet.
    // Appending zero bytes allocates one, and the caller gets an empty string instead of null.
    if (s == ICH6CONV_OK && buffer.data == nullptr && Buffer::Append(&buffer, "", 0) != 0) {
        std::free(buffer.data);
        return Fail(*doc, ICH6CONV_NO_MEMORY, "out of memory");
    }
    if (s != ICH6CONV_OK) {
        // What was gathered before the failure is thrown away; a partial text is not handed out.
        std::free(buffer.data);
        return s;
    }
    // The zero is not counted in the size, so the buffer can be used as a C string or by its
    // length. From here the block belongs to the caller.
    buffer.data[buffer.size] = '\0';
    *data = buffer.data;
    *size = buffer.size;
    return s;
}

// Releases a buffer with the allocator it came from, which matters to a caller that uses a
// different C runtime or its own allocator.
ICH6CONV_API void ich6conv_free(void* data) { std::free(data); }

// Takes the same drive as the formats but puts EventBridge where they put a renderer, so there is
// no FILE and nothing to flush.
ICH6CONV_API ich6conv_status ich6conv_convert_events(ich6conv_document* doc, const ich6conv_events* events,
                                                     void* user) {
    if (doc == nullptr) return ICH6CONV_INVALID_ARGUMENT;
    return Guard(*doc, [&] {
        // If a callback stops the conversion, the exception skips the lines after the drive and
        // these zeros remain.
        doc->unconvertible = doc->inconsistencies = 0;
        if (!doc->open) return Fail(*doc, ICH6CONV_INVALID_ARGUMENT, "the document is not open");
        if (events == nullptr) return Fail(*doc, ICH6CONV_INVALID_ARGUMENT, "no event callbacks given");
        ich6conv_events none{};
        none.size = sizeof none;
        EventBridge bridge(Versioned(events, none), user);
        host::Listener listener(bridge);
        const ich6conv_status s = DriveInto(*doc, listener);
        if (s != ICH6CONV_OK) {
            doc->unconvertible = doc->inconsistencies = 0;
            return s;
        }
        return Succeed(*doc);
    });
}

}  // extern "C"
