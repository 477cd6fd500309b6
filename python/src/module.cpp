// The ich6._ich6 extension: documents opened and converted through the C
// conversion API. The public functions and their docstrings live in
// ich6/__init__.py; this module keeps to what needs C.
//
// Every conversion runs with the GIL released, so threads convert in
// parallel. A file object source is read through the API's reader
// callbacks, which take the GIL back for each read or seek.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ich6/ich6conv.h"

namespace py = pybind11;

namespace {

// A failed open or conversion, raised in Python as the ich6.Error subclass
// for its status (see ich6/_errors.py).
struct ConversionFailure {
    ich6conv_status status;
    // An owned copy, because the text from ich6conv_message lasts only until the next call on the
    // handle, and a failed open closes the handle while this exception is still on its way out.
    std::string message;
    // The document's name in file-system bytes, as Document holds it; without one, the Python
    // error gets None.
    std::optional<std::string> path;
};

// A binary file object as an ich6conv_reader. A Python exception raised by
// read or seek is kept and raised in place of the status it causes.
class FileReader {
public:
    // The callbacks get back to the object through the user pointer set here, so the address must
    // not change while a handle reads through it. Document therefore keeps the reader on the heap.
    explicit FileReader(py::object file) : file_(std::move(file)) {
        ich6conv_reader_init(&reader_);
        reader_.read = &FileReader::Read;
        reader_.seek = &FileReader::Seek;
        reader_.user = this;
    }
    // A copy would carry a reader_ whose user pointer still names the object it was copied from.
    // Deleting the copy operations also leaves the class without moves.
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    const ich6conv_reader* reader() const { return &reader_; }
    // Raises the Python exception a callback met, if any. Needs the GIL.
    void RaiseKept() {
        if (error_) {
            // The exception is moved out and the slot emptied before the throw, so one failure is
            // raised once and a later call on the same document starts with nothing kept.
            py::error_already_set e = std::move(*error_);
            error_.reset();
            throw e;
        }
    }

private:
    // Called by the library from a conversion or open that has released the GIL. No exception may
    // pass through the C API, so each one caught here is kept for RaiseKept and the library sees
    // only -1.
    static int64_t Read(void* user, void* buffer, size_t size) {
        auto* self = static_cast<FileReader*>(user);
        // Declared ahead of the try block so that the GIL is still held while chunks are released
        // and while the handlers below keep an exception.
        py::gil_scoped_acquire gil;
        try {
            // The API takes a short count to mean the end of the data, so the loop goes on until
            // the request is filled or the file gives nothing more. For a request of 4096 where
            // read gives 1000 bytes and then none, the second call asks for 3096 and the result is
            // 1000.
            size_t done = 0;
            // A raw file may return fewer bytes than asked before its end.
            while (done < size) {
                py::object chunk = self->file_.attr("read")(size - done);
                // Python's raw non-blocking files return None when no data is ready, which is not
                // the end of the file. It becomes an error here, since ending the loop would pass
                // off a truncated document as a complete one.
                if (chunk.is_none()) throw py::value_error("the file object is non-blocking and has no data");
                if (!PyObject_CheckBuffer(chunk.ptr()))
                    throw py::type_error("the file object gives " + std::string(Py_TYPE(chunk.ptr())->tp_name) +
                                         ", not bytes: open it in binary mode");
                py::buffer_info info = py::buffer(chunk).request();
                // The size in bytes: info.size counts items, which may be wider than one byte.
                const size_t n = static_cast<size_t>(info.size * info.itemsize);
                if (n == 0) break;
                // Checked before the copy, since the object decides how much it returns and a
                // larger chunk would run past the library's buffer.
                if (n > size - done) throw py::value_error("the file object's read returned more than asked");
                std::memcpy(static_cast<char*>(buffer) + done, info.ptr, n);
                done += n;
            }
            return static_cast<int64_t>(done);
        } catch (py::error_already_set& e) {
            // The handlers go from specific to general: error_already_set and builtin_exception
            // both derive from std::exception, and only the first two preserve the Python
            // exception type. The last turns other C++ exceptions into a ValueError.
            self->Keep(std::move(e));
        } catch (const py::builtin_exception& e) {
            self->Keep(e);
        } catch (const std::exception& e) {
            self->Keep(py::value_error(e.what()));
        }
        return -1;
    }
    static int64_t Seek(void* user, int64_t offset, int whence) {
        auto* self = static_cast<FileReader*>(user);
        py::gil_scoped_acquire gil;
        try {
            // The library expects the new position as the result, so the object's seek has to
            // return an integer. A result that does not convert makes the cast throw, which is
            // kept like an error from seek itself.
            return self->file_.attr("seek")(offset, whence).cast<int64_t>();
        } catch (py::error_already_set& e) {
            self->Keep(std::move(e));
        } catch (const py::builtin_exception& e) {
            self->Keep(e);
        } catch (const std::exception& e) {
            self->Keep(py::value_error(e.what()));
        }
        return -1;
    }
    void Keep(py::error_already_set e) {
        // The first exception wins: if the library calls again after a failure, what follows is
        // likely a consequence and must not hide the cause.
        if (!error_) error_.emplace(std::move(e));
    }
    void Keep(const py::builtin_exception& e) {
        // pybind11's own exception types carry no Python object. Setting the error indicator and
        // then constructing error_already_set, which fetches and clears it, gives one that can be
        // stored. This needs the GIL, which both callbacks hold.
        e.set_error();
        Keep(py::error_already_set());
    }

    py::object file_;
    ich6conv_reader reader_{};
    std::optional<py::error_already_set> error_;
};

// The library's output is valid UTF-8; a failure here is a fault in it and
// surfaces as the UnicodeDecodeError.
py::str DecodeUtf8(const char* data, size_t size) {
    PyObject* s = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "strict");
    if (s == nullptr) throw py::error_already_set();
    // PyUnicode_DecodeUTF8 returns a new reference, so it is stolen; borrowing it would leak the
    // string.
    return py::reinterpret_steal<py::str>(s);
}

// Decides whether EventBuilder may reuse its last CharFormat object. A member added to
// ich6conv_char_format and passed on to Python has to be compared here too, or runs that differ
// only in it would share one object.
bool SameChars(const ich6conv_char_format& a, const ich6conv_char_format& b) {
    return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.strike == b.strike &&
           a.emphasis == b.emphasis && a.colour == b.colour && a.font_key == b.font_key && a.size_twips == b.size_twips;
}

// One gathered event; which members mean something depends on kind.
struct Event {
    enum class Kind {
        BeginPart,
        EndPart,
        Text,
        Tab,
        PageNumber,
        LineBreak,
        ParagraphBreak,
        ObjectAnchor,
        DivisionBegin,
        DivisionEnd,
        Font,
        TabStops,
        PageProperty,
        StyleDefinition,
        EmbeddedObject,
        Inconsistency,
        EndDocument
    };
    Kind kind;
    // The callback's integer arguments in their order. BeginPart and EndPart hold the part kind in
    // a and the id in b; PageProperty holds the class in a and its two values in b and c.
    uint32_t a = 0, b = 0, c = 0;
    // The run's UTF-8 for Text, the font's name for Font. It is a copy, so the event does not
    // depend on the library's buffer after the callback returns.
    std::string text;
    // Tells a part that came with header or footer data from one whose pointer was null, as a
    // zeroed headerFooter alone could not.
    bool hasHeaderFooter = false;
    ich6conv_header_footer headerFooter{};
    ich6conv_char_format chars{};
    ich6conv_para_format para{};
    std::vector<uint32_t> positions;
};

// Gathers the events of one conversion without the GIL; they become Python
// objects once it is back.
class EventGatherer {
public:
    EventGatherer() {
        // Runs before the callbacks are assigned, as it sets the structure's size member. The
        // lambdas capture nothing, which lets them convert to plain C function pointers; the
        // gatherer reaches them as the user argument instead.
        ich6conv_events_init(&table_);
        table_.begin_part = [](void* u, ich6conv_part_kind kind, uint32_t id, const ich6conv_header_footer* hf) {
            Event& e = Add(u, Event::Kind::BeginPart, static_cast<uint32_t>(kind), id);
            if (hf != nullptr) {
                e.hasHeaderFooter = true;
                e.headerFooter = *hf;
            }
            return 0;
        };
        table_.end_part = [](void* u, ich6conv_part_kind kind, uint32_t id) {
            Add(u, Event::Kind::EndPart, static_cast<uint32_t>(kind), id);
            return 0;
        };
        table_.text = [](void* u, const char* utf8, size_t size, const ich6conv_char_format* format) {
            Event& e = Add(u, Event::Kind::Text);
            e.text.assign(utf8, size);
            if (format != nullptr) e.chars = *format;
            return 0;
        };
        // The comma operator drops the reference Add returns and yields 0, the value that tells
        // the library to go on.
        table_.tab = [](void* u) { return Add(u, Event::Kind::Tab), 0; };
        table_.page_number = [](void* u) { return Add(u, Event::Kind::PageNumber), 0; };
        table_.line_break = [](void* u) { return Add(u, Event::Kind::LineBreak), 0; };
        table_.paragraph_break = [](void* u, const ich6conv_para_format* ending) {
            Event& e = Add(u, Event::Kind::ParagraphBreak);
            if (ending != nullptr) e.para = *ending;
            return 0;
        };
        table_.object_anchor = [](void* u, uint32_t n) { return Add(u, Event::Kind::ObjectAnchor, n), 0; };
        table_.division_begin = [](void* u, uint32_t parts, uint32_t gap) {
            return Add(u, Event::Kind::DivisionBegin, parts, gap), 0;
        };
        table_.division_end = [](void* u) { return Add(u, Event::Kind::DivisionEnd), 0; };
        table_.font = [](void* u, uint32_t key, const char* name) {
            // A null name is stored as an empty string, because assigning a null pointer to
            // std::string is undefined.
            Add(u, Event::Kind::Font, key).text = name != nullptr ? name : "";
            return 0;
        };
        table_.tab_stops = [](void* u, const uint32_t* positions, size_t count) {
            Event& e = Add(u, Event::Kind::TabStops);
            if (count != 0) e.positions.assign(positions, positions + count);
            return 0;
        };
        table_.page_property = [](void* u, uint32_t cls, uint32_t a, uint32_t b) {
            return Add(u, Event::Kind::PageProperty, cls, a, b), 0;
        };
        table_.style_definition = [](void* u, uint32_t key, const ich6conv_para_format* para,
                                     const ich6conv_char_format* chars) {
            Event& e = Add(u, Event::Kind::StyleDefinition, key);
            if (para != nullptr) e.para = *para;
            if (chars != nullptr) e.chars = *chars;
            return 0;
        };
        table_.embedded_object = [](void* u, uint32_t index) { return Add(u, Event::Kind::EmbeddedObject, index), 0; };
        table_.inconsistency = [](void* u) { return Add(u, Event::Kind::Inconsistency), 0; };
        table_.end_document = [](void* u) { return Add(u, Event::Kind::EndDocument), 0; };
    }

    const ich6conv_events* table() const { return &table_; }
    std::vector<Event>& events() { return events_; }

private:
    // Appends an event and returns a reference for the callback to fill in. The next Add may
    // reallocate the vector, so the reference must not be kept beyond the callback. The cast
    // requires that user is exactly the EventGatherer passed to ich6conv_convert_events.
    static Event& Add(void* user, Event::Kind kind, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
        auto& events = static_cast<EventGatherer*>(user)->events_;
        Event& e = events.emplace_back();
        e.kind = kind;
        e.a = a;
        e.b = b;
        e.c = c;
        return e;
    }

    ich6conv_events table_{};
    std::vector<Event> events_;
};

// The Python classes of ich6._events, built from gathered events.
class EventBuilder {
public:
    // Imports a Python module, so a builder may be created only while the GIL is held; the same
    // goes for everything it builds.
    EventBuilder() : m_(py::module_::import("ich6._events")) {}

    py::list Build(const std::vector<Event>& events) {
        py::list out;
        for (const Event& e : events) out.append(One(e));
        return out;
    }

private:
    py::object One(const Event& e) {
        using K = Event::Kind;
        // There is no default case, so a compiler that checks enum switches can point out a new
        // kind that has no Python class here.
        switch (e.kind) {
            case K::BeginPart:
                return Class("BeginPart")(PartKind(e.a), e.b,
                                          e.hasHeaderFooter ? HeaderFooter(e.headerFooter) : py::none());
            case K::EndPart: return Class("EndPart")(PartKind(e.a), e.b);
            case K::Text: return Class("Text")(Str(e.text), Chars(e.chars));
            case K::Tab: return Class("Tab")();
            case K::PageNumber: return Class("PageNumber")();
            case K::LineBreak: return Class("LineBreak")();
            case K::ParagraphBreak: return Class("ParagraphBreak")(Para(e.para));
            case K::ObjectAnchor: return Class("ObjectAnchor")(e.a);
            case K::DivisionBegin: return Class("DivisionBegin")(e.a, e.b);
            case K::DivisionEnd: return Class("DivisionEnd")();
            case K::Font: return Class("Font")(e.a, Str(e.text));
            // The vector casts to a list, through pybind11/stl.h, and then becomes a tuple:
            // positions 1440 and 2880 arrive as (1440, 2880).
            case K::TabStops: return Class("TabStops")(py::tuple(py::cast(e.positions)));
            case K::PageProperty: return Class("PageProperty")(e.a, e.b, e.c);
            case K::StyleDefinition: return Class("StyleDefinition")(e.a, Para(e.para), Chars(e.chars));
            case K::EmbeddedObject: return Class("EmbeddedObject")(e.a);
            case K::Inconsistency: return Class("Inconsistency")();
            case K::EndDocument: return Class("EndDocument")();
        }
        return py::none();
    }
    py::object Class(const char* name) { return m_.attr(name); }
    static py::str Str(const std::string& s) { return DecodeUtf8(s.data(), s.size()); }
    // The raw number is handed to the Python class, so its values have to agree with
    // ich6conv_part_kind, for example 2 for a sub-document.
    py::object PartKind(uint32_t kind) { return Class("PartKind")(kind); }
    py::object HeaderFooter(const ich6conv_header_footer& hf) {
        return Class("HeaderFooter")(hf.type, hf.number, hf.distance, hf.header != 0);
    }
    // Runs in a row mostly share their formatting: one object serves them.
    py::object Chars(const ich6conv_char_format& f) {
        // The None test matters for the first run: lastCharsValue_ starts zeroed and would match
        // an all-zero format before any object exists. For runs formatted bold, bold, plain, two
        // objects are made and the first is used twice.
        if (!lastChars_.is_none() && SameChars(f, lastCharsValue_)) return lastChars_;
        lastCharsValue_ = f;
        // Negative means no colour and becomes None, while 0 is black and stays 0. Both branches
        // are wrapped as py::object to give the conditional one type.
        py::object colour = f.colour < 0 ? py::object(py::none()) : py::object(py::int_(f.colour));
        lastChars_ = Class("CharFormat")(f.bold != 0, f.italic != 0, f.underline != 0, f.strike != 0, f.emphasis != 0,
                                         colour, f.font_key, f.size_twips);
        return lastChars_;
    }
    // Without has_indents all three indents become None, so Python can tell unset indents from
    // indents of 0.
    py::object Para(const ich6conv_para_format& p) {
        py::object none = py::none();
        return Class("ParaFormat")(Class("Align")(p.align), p.style_key, p.line_height_twips, p.line_gap_percent,
                                   p.has_indents ? py::object(py::int_(p.indent_left)) : none,
                                   p.has_indents ? py::object(py::int_(p.indent_right)) : none,
                                   p.has_indents ? py::object(py::int_(p.indent_first)) : none);
    }

    py::module_ m_;
    py::object lastChars_ = py::none();
    ich6conv_char_format lastCharsValue_{};
};

// An open document. Used by one thread at a time, as its handle is; the
// public functions open one per call.
class Document {
public:
    // Paths and names are file-system bytes (os.fsencode).
    static std::unique_ptr<Document> OpenFile(const std::string& path, const std::optional<std::string>& name) {
        // The constructor is private, which rules out std::make_unique. The object exists before
        // the open, so if Open throws, its destructor closes the handle that a failed open can
        // still leave behind.
        auto d = std::unique_ptr<Document>(new Document(name));
        d->Open([&](const ich6conv_open_options* o, ich6conv_document** h) {
            return ich6conv_open_file(path.c_str(), o, h);
        });
        return d;
    }
    static std::unique_ptr<Document> OpenMemory(const py::buffer& data, const std::optional<std::string>& name) {
        auto d = std::unique_ptr<Document>(new Document(name));
        // The export keeps a bytearray from being resized while the bytes
        // are copied without the GIL.
        py::buffer_info info = data.request();
        // The request accepts strided exports, such as a slice with a step, whose bytes do not lie
        // in one run. The library copies size bytes straight from the start pointer, so only C or
        // Fortran contiguous memory will do.
        if (!PyBuffer_IsContiguous(reinterpret_cast<Py_buffer*>(info.view()), 'A'))
            throw py::value_error("the buffer is not contiguous");
        const void* bytes = info.ptr;
        const size_t size = static_cast<size_t>(info.size * info.itemsize);
        d->Open([&](const ich6conv_open_options* o, ich6conv_document** h) {
            return ich6conv_open_memory(bytes, size, o, h);
        });
        return d;
    }
    static std::unique_ptr<Document> OpenReader(py::object file, const std::optional<std::string>& name) {
        auto d = std::unique_ptr<Document>(new Document(name));
        // Stored in the document before the open: the library already reads through it there,
        // Check looks in it for a kept exception, and later conversions use it again.
        d->reader_ = std::make_unique<FileReader>(std::move(file));
        d->Open([&](const ich6conv_open_options* o, ich6conv_document** h) {
            return ich6conv_open_reader(d->reader_->reader(), o, h);
        });
        return d;
    }

    // The body runs before the members are destroyed, so the handle is closed while the reader and
    // the name are still alive. The API requires this of the reader.
    ~Document() { ich6conv_close(handle_); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    py::str Convert(int format, bool bodyOnly, const std::optional<std::string>& title) {
        ich6conv_convert_options options;
        ich6conv_convert_options_init(&options);
        options.body_only = bodyOnly ? 1 : 0;
        // Borrowed from the argument, which outlives the conversion; null leaves the choice of
        // title to the library.
        options.title = title ? title->c_str() : nullptr;
        char* data = nullptr;
        size_t size = 0;
        ich6conv_status s;
        {
            py::gil_scoped_release nogil;
            s = ich6conv_convert_to_buffer(handle_, static_cast<ich6conv_format>(format), &options, &data, &size);
        }
        Check(s);
        struct Freed {
            char* p;
            ~Freed() { ich6conv_free(p); }
        } freed{data};
        // Decoding copies the bytes into a Python string, after which the guard above frees the
        // library's buffer, also when decoding throws.
        return DecodeUtf8(data, size);
    }

    // The output straight into a file descriptor, in pieces as it is made:
    // no copy of the whole output is ever held.
    void Write(int format, bool bodyOnly, const std::optional<std::string>& title, int fd) {
        ich6conv_convert_options options;
        ich6conv_convert_options_init(&options);
        options.body_only = bodyOnly ? 1 : 0;
        options.title = title ? title->c_str() : nullptr;
        ich6conv_status s;
        {
            py::gil_scoped_release nogil;
            // Pieces go out as they are produced, so a conversion that fails midway leaves what
            // was already written in the descriptor. The descriptor itself is not closed here.
            s = ich6conv_convert(handle_, static_cast<ich6conv_format>(format), &options, &WriteAll, &fd);
        }
        Check(s);
    }

    py::list Events() {
        EventGatherer gatherer;
        ich6conv_status s;
        {
            py::gil_scoped_release nogil;
            s = ich6conv_convert_events(handle_, gatherer.table(), &gatherer);
        }
        // Throws before anything is built, so a failed conversion gives no partial list. On
        // success all events are in memory at once, first as C++ values and then as Python
        // objects.
        Check(s);
        return EventBuilder().Build(gatherer.events());
    }

    // These counts describe the last successful conversion, so they are meaningful only after
    // convert, write or events has returned.
    uint64_t unconvertible() const { return ich6conv_unconvertible_count(handle_); }
    uint64_t inconsistencies() const { return ich6conv_inconsistency_count(handle_); }

private:
    explicit Document(const std::optional<std::string>& name) : name_(name) {}

    static int WriteAll(void* user, const char* data, size_t size) {
        const int fd = *static_cast<int*>(user);
        while (size > 0) {
            // A pipe or socket may take only part of a piece. If 4 of 10 bytes are accepted, the
            // loop goes on with the remaining 6; a call interrupted by a signal before writing
            // anything is repeated.
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            // Zero counts as a failure too, since retrying without progress could loop forever.
            // The nonzero return stops the conversion with ICH6CONV_WRITE_FAILED.
            if (n <= 0) return 1;  // errno says why, in the message
            data += n;
            size -= static_cast<size_t>(n);
        }
        return 0;
    }

    template <typename OpenFn>
    void Open(OpenFn open) {
        ich6conv_open_options options;
        ich6conv_open_options_init(&options);
        options.name = name_ ? name_->c_str() : nullptr;
        ich6conv_status s;
        {
            py::gil_scoped_release nogil;
            // Sets handle_ on most failures as well, which is where Check gets its message. The
            // call must not touch Python objects directly, as the GIL is released.
            s = open(&options, &handle_);
        }
        Check(s);
    }

    void Check(ich6conv_status s) {
        // Comes before the status, because an exception from the file object is the cause and the
        // status only its effect: the caller sees the original OSError, say, and not an ich6
        // error. It needs the GIL, so Check is called after the releasing scope has ended.
        if (reader_) reader_->RaiseKept();
        if (s == ICH6CONV_OK) return;
        // Without a handle (out of memory at open) there is no message but
        // the status's own.
        throw ConversionFailure{s, handle_ != nullptr ? ich6conv_message(handle_) : ich6conv_status_name(s), name_};
    }

    // Serves as the name given to the library and as the path in a ConversionFailure. It is not
    // changed after construction, so the pointer placed in the open options stays valid as long as
    // the document.
    std::optional<std::string> name_;
    // Null unless the document was opened from a file object.
    std::unique_ptr<FileReader> reader_;
    ich6conv_document* handle_ = nullptr;
};

}  // namespace

PYBIND11_MODULE(_ich6, m) {
    m.doc() = "The C conversion API under the ich6 package; use the functions of ich6 itself.";

    // The statuses as (name, value) pairs; ich6.Status is built from them.
    const std::pair<const char*, ich6conv_status> statuses[] = {
        {"OK", ICH6CONV_OK},
        {"NOT_DOCUMENT", ICH6CONV_NOT_DOCUMENT},
        {"OLD_VERSION", ICH6CONV_OLD_VERSION},
        {"DAMAGED", ICH6CONV_DAMAGED},
        {"REJECTED", ICH6CONV_REJECTED},
        {"IO_ERROR", ICH6CONV_IO_ERROR},
        {"NO_MEMORY", ICH6CONV_NO_MEMORY},
        {"INTERNAL", ICH6CONV_INTERNAL},
        {"INVALID_ARGUMENT", ICH6CONV_INVALID_ARGUMENT},
        {"WRITE_FAILED", ICH6CONV_WRITE_FAILED},
        {"NO_FILTER", ICH6CONV_NO_FILTER},
        {"CHANGED", ICH6CONV_CHANGED},
    };
    py::list statusList;
    for (const auto& [name, value] : statuses) statusList.append(py::make_tuple(name, static_cast<int>(value)));
    m.attr("STATUSES") = statusList;

    m.attr("FORMAT_TEXT") = static_cast<int>(ICH6CONV_FORMAT_TEXT);
    m.attr("FORMAT_HTML") = static_cast<int>(ICH6CONV_FORMAT_HTML);
    m.attr("FORMAT_INFO_JSON") = static_cast<int>(ICH6CONV_FORMAT_INFO_JSON);
    m.attr("FORMAT_INFO_TEXT") = static_cast<int>(ICH6CONV_FORMAT_INFO_TEXT);

    m.def("library_version", &ich6conv_version, "The version of the conversion library.");
    m.def(
        "status_name", [](int s) { return std::string(ich6conv_status_name(static_cast<ich6conv_status>(s))); },
        "A short description of a status.");

    // No constructor is exposed, so Python gets a Document only from the three open functions.
    // Each returns a unique_ptr, which passes ownership to the Python object; collecting that
    // object closes the handle.
    py::class_<Document>(m, "Document")
        .def_static("open_file", &Document::OpenFile, py::arg("path"), py::arg("name"))
        .def_static("open_memory", &Document::OpenMemory, py::arg("data"), py::arg("name"))
        .def_static("open_reader", &Document::OpenReader, py::arg("file"), py::arg("name"))
        .def("convert", &Document::Convert, py::arg("format"), py::arg("body_only"), py::arg("title"))
        .def("write", &Document::Write, py::arg("format"), py::arg("body_only"), py::arg("title"), py::arg("fd"))
        .def("events", &Document::Events)
        .def_property_readonly("unconvertible", &Document::unconvertible)
        .def_property_readonly("inconsistencies", &Document::inconsistencies);

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // Only ConversionFailure is handled here. Any other exception, such as one kept by
            // FileReader, leaves this function and goes on to pybind11's other translators.
            if (p) std::rethrow_exception(p);
        } catch (const ConversionFailure& f) {
            // The Python class for the status comes from the package, which
            // has finished importing by the time anything converts.
            py::object make = py::module_::import("ich6._errors").attr("_from_status");
            // Names arrive as file-system bytes; they go back as str the way
            // os.fsdecode makes them.
            py::object path = py::none();
            if (f.path)
                path = py::reinterpret_steal<py::object>(
                    PyUnicode_DecodeFSDefaultAndSize(f.path->data(), static_cast<Py_ssize_t>(f.path->size())));
            // A null pointer means the decoding failed and left a Python error set, which is
            // raised in place of the conversion error.
            if (path.ptr() == nullptr) throw py::error_already_set();
            py::object error = make(static_cast<int>(f.status), f.message, path);
            // The class is taken from the instance, so the choice of subclass for a status stays
            // with _from_status. PyErr_SetObject takes its own references, and error can be
            // released at the end of the scope.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        }
    });
}
