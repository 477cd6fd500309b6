// The conversion library through its C interface, as a program that embeds
// it sees it: the same document from a path, from memory and from
// callbacks; every failure as its status and message; output through a
// callback or into a buffer; events; handles converting in parallel.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ich6/ich6conv.h"
#include "writer/document.h"
#include "writer/recipe.h"

namespace {

namespace fs = std::filesystem;
using ich6::writer::Document;

// Lets unique_ptr own the C handle. A failed open can also hand back a handle, the one that
// carries the message, so the tests wrap or close raw after failures as well as after successes.
struct Closer {
    void operator()(ich6conv_document* d) const { ich6conv_close(d); }
};
using Handle = std::unique_ptr<ich6conv_document, Closer>;

// The write callback for the successful paths: user must point to a std::string that outlives the
// call. Returning 0 asks for more output; a nonzero answer ends the conversion with
// ICH6CONV_WRITE_FAILED.
int Append(void* user, const char* data, size_t size) {
    static_cast<std::string*>(user)->append(data, size);
    return 0;
}

// Converts into a string; the status goes to *status.
std::string Convert(ich6conv_document* doc, ich6conv_format format, ich6conv_status* status,
                    const ich6conv_convert_options* options = nullptr) {
    // A conversion that fails midway still returns whatever had arrived by then, so callers have
    // to look at *status before they trust the text.
    std::string out;
    *status = ich6conv_convert(doc, format, options, Append, &out);
    return out;
}

// One text run without a break. The text output still closes it with a newline, so "x" converts to
// "x\n".
Document TextDocument(const std::string& utf8) {
    Document doc;
    doc.text().Text(utf8);
    return doc;
}

// A document with every part `ich6 text` marks.
Document PartsDocument() {
    Document doc;
    // Break('A') ends a paragraph and becomes a newline in the text output, while the tab stays
    // inside its line: "main\nsecond\tline\n".
    doc.text().Text("main").Break('A').Text("second\tline");
    // A default PageLine is enough to produce a footer. It comes out as "- # -", where # marks the
    // place of the page number; the event test sees the same footer as text, page number, text.
    doc.settings().Set(ich6::writer::kTagPageLine, ich6::writer::PageLine{}.Encode());
    doc.SecondaryText(ich6::writer::TextBuilder().Text("aside"));
    doc.Embed(TextDocument("inner"));
    return doc;
}
// The exact text output for PartsDocument. Labels and the blank lines between parts belong to it,
// and the parts stand in output order, which is not the order in which PartsDocument adds them or
// the events report them.
const char kPartsText[] =
    "[footer]\n- # -\n\n[secondary text]\naside\n\n[body]\nmain\nsecond\tline\n\n[embedded document 1]\ninner\n\n";

// Binary mode keeps the bytes exact, since they are handed to the library as a document. A file
// that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ConvApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/ich6-conv-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const Document& doc) {
        const fs::path p = dir_ / name;
        doc.WriteFile(p.string());
        return p.string();
    }
    std::string WriteBytes(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned to a caller that opens it.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    fs::path dir_;
};

// A reader over bytes in memory that can be told to fail from some offset
// on, as a network stream or a file on a failing disk would.
struct TestSource {
    std::string bytes;
    int64_t pos = 0;
    // With -1 the source does not fail by itself, because Read tests the limit only when it is 0
    // or more.
    int64_t failFrom = -1;  // reads touching this offset or later fail

    static int64_t Read(void* user, void* buffer, size_t size) {
        auto* s = static_cast<TestSource*>(user);
        // The test uses the requested size, not the bytes that are left. With failFrom 2600, a
        // read of 600 bytes at 2000 passes and one of 601 fails, even if the data ended earlier. A
        // failed read leaves pos where it was.
        if (s->failFrom >= 0 && s->pos + static_cast<int64_t>(size) > s->failFrom) return -1;
        // Seek allows positions past the end, so left can be negative; that counts as end of input
        // and gives a read of 0 bytes.
        const int64_t left = static_cast<int64_t>(s->bytes.size()) - s->pos;
        const size_t n = left <= 0 ? 0 : std::min<size_t>(size, static_cast<size_t>(left));
        std::memcpy(buffer, s->bytes.data() + s->pos, n);
        s->pos += static_cast<int64_t>(n);
        return static_cast<int64_t>(n);
    }
    static int64_t Seek(void* user, int64_t offset, int whence) {
        auto* s = static_cast<TestSource*>(user);
        // The base follows the fseek convention: start, current position, or, for the remaining
        // case, the end of the data.
        const int64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? s->pos
                                                  : static_cast<int64_t>(s->bytes.size());
        // A target before the first byte is refused and pos stays unchanged. A target past the end
        // is accepted.
        if (base + offset < 0) return -1;
        s->pos = base + offset;
        return s->pos;
    }
    // The reader holds a pointer to this object, not a copy, so the source must stay alive and in
    // place until the document opened on it is closed. The tests declare the source before the
    // Handle, so it is destroyed after it.
    ich6conv_reader Reader() {
        ich6conv_reader r;
        // The init call comes before the assignments, so that fields this test does not set have
        // the library's defaults and not stack garbage.
        ich6conv_reader_init(&r);
        r.read = &Read;
        r.seek = &Seek;
        r.user = this;
        return r;
    }
};

// Opens the same bytes in three ways and expects identical text. raw is reused for the opens, so a
// Handle has to take ownership before the next open overwrites it.
TEST_F(ConvApiTest, PathMemoryAndReaderGiveTheSameText) {
    const Document doc = PartsDocument();
    const std::string path = Write("parts.jbw", doc);
    const std::string bytes = ReadFile(path);

    ich6conv_document* raw = nullptr;
    ASSERT_EQ(ich6conv_open_file(path.c_str(), nullptr, &raw), ICH6CONV_OK) << ich6conv_message(raw);
    Handle fromPath(raw);
    ASSERT_EQ(ich6conv_open_memory(bytes.data(), bytes.size(), nullptr, &raw), ICH6CONV_OK) << ich6conv_message(raw);
    Handle fromMemory(raw);
    TestSource source{bytes};
    const ich6conv_reader reader = source.Reader();
    ASSERT_EQ(ich6conv_open_reader(&reader, nullptr, &raw), ICH6CONV_OK) << ich6conv_message(raw);
    Handle fromReader(raw);

    for (ich6conv_document* d : {fromPath.get(), fromMemory.get(), fromReader.get()}) {
        ich6conv_status s;
        EXPECT_EQ(Convert(d, ICH6CONV_FORMAT_TEXT, &s), kPartsText);
        EXPECT_EQ(s, ICH6CONV_OK) << ich6conv_message(d);
        // After a success the message is an empty string and not null, so it can be printed
        // without a check.
        EXPECT_STREQ(ich6conv_message(d), "");
        // A handle converts again, from the start, with other options.
        ich6conv_convert_options body;
        ich6conv_convert_options_init(&body);
        body.body_only = 1;
        // body_only drops the other parts and also the "[body]" label with the blank line after
        // it.
        EXPECT_EQ(Convert(d, ICH6CONV_FORMAT_TEXT, &s, &body), "main\nsecond\tline\n");
        EXPECT_EQ(s, ICH6CONV_OK);
    }

    // The description reads the same header and directory whatever the
    // input; only the name differs, and the caller may give it.
    ich6conv_status s;
    // With no name option, a document opened by path reports that path as "file"; the output
    // serves below as the reference for the memory input.
    const std::string fromFile = Convert(fromPath.get(), ICH6CONV_FORMAT_INFO_JSON, &s);
    ASSERT_EQ(s, ICH6CONV_OK);
    EXPECT_NE(fromFile.find("\"file\": \"" + path + "\""), std::string::npos) << fromFile;
    EXPECT_NE(fromFile.find("\"streams\": [\n"), std::string::npos) << fromFile;
    EXPECT_EQ(fromFile.back(), '\n');
    ich6conv_open_options named;
    ich6conv_open_options_init(&named);
    // Giving the path as the name removes the one difference between the inputs, so the two
    // descriptions can be compared whole and not field by field.
    named.name = path.c_str();
    ASSERT_EQ(ich6conv_open_memory(bytes.data(), bytes.size(), &named, &raw), ICH6CONV_OK);
    Handle namedMemory(raw);
    EXPECT_EQ(Convert(namedMemory.get(), ICH6CONV_FORMAT_INFO_JSON, &s), fromFile);
    EXPECT_NE(Convert(fromReader.get(), ICH6CONV_FORMAT_INFO_JSON, &s).find("\"file\": \"\""), std::string::npos);
}

TEST_F(ConvApiTest, BufferHoldsTheSameOutputAsTheCallbackAndEndsInNul) {
    const std::string path = Write("parts.jbw", PartsDocument());
    ich6conv_document* raw = nullptr;
    ASSERT_EQ(ich6conv_open_file(path.c_str(), nullptr, &raw), ICH6CONV_OK);
    Handle doc(raw);
    for (ich6conv_format f :
         {ICH6CONV_FORMAT_TEXT, ICH6CONV_FORMAT_HTML, ICH6CONV_FORMAT_INFO_JSON, ICH6CONV_FORMAT_INFO_TEXT}) {
        SCOPED_TRACE(f);
        ich6conv_status s;
        // The callback output is the reference for the buffer output of the same handle and
        // format, so the buffer call is also a second conversion on one handle.
        const std::string viaCallback = Convert(doc.get(), f, &s);
        ASSERT_EQ(s, ICH6CONV_OK);
        char* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(ich6conv_convert_to_buffer(doc.get(), f, nullptr, &data, &size), ICH6CONV_OK);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(data, size), viaCallback);
        // The terminator lies just behind the reported size: for the text "x\n" size would be 2
        // and data[2] the NUL. Callers can use the buffer as a C string or by its length.
        EXPECT_EQ(data[size], '\0');
        // Without this, two empty outputs would compare equal and the test would pass with nothing
        // converted.
        EXPECT_FALSE(viaCallback.empty());
        // The buffer belongs to the caller after a success and goes back through the library's own
        // free function, not through free or delete.
        ich6conv_free(data);
    }
}

TEST_F(ConvApiTest, HtmlTitleIsTheBaseNameUnlessGiven) {
    const std::string path = Write("letter.jbw", TextDocument("x"));
    ich6conv_document* raw = nullptr;
    ASSERT_EQ(ich6conv_open_file(path.c_str(), nullptr, &raw), ICH6CONV_OK);
    Handle doc(raw);
    ich6conv_status s;
    // The file was opened by its full path under /tmp, yet the title holds just the last
    // component.
    EXPECT_NE(Convert(doc.get(), ICH6CONV_FORMAT_HTML, &s).find("<title>letter.jbw</title>"), std::string::npos);
    ich6conv_convert_options o;
    ich6conv_convert_options_init(&o);
    // The angle brackets show that a title from the caller is escaped for HTML and not pasted in
    // as markup.
    o.title = "Q3 <report>";
    EXPECT_NE(Convert(doc.get(), ICH6CONV_FORMAT_HTML, &s, &o).find("<title>Q3 &lt;report&gt;</title>"),
              std::string::npos);
}

TEST_F(ConvApiTest, EachFaultHasItsStatusAndMessage) {
    struct Fault {
        const char* name;
        std::function<std::string()> make;  // the path to open
        ich6conv_status status;
        const char* message;  // the start of the handle's message
    };
    // Builds a closure that writes the changed document when the loop calls it. name and change
    // are captured by copy, because the parameters are gone by the time the closure runs.
    auto doc = [this](const char* name, std::function<void(Document&)> change) {
        return [this, name, change] {
            Document d = TextDocument("text");
            change(d);
            return Write(name, d);
        };
    };
    const std::vector<Fault> faults = {
        {"missing", [this] { return (dir_ / "nothing.jbw").string(); }, ICH6CONV_IO_ERROR, "no such file"},
        {"folder",
         [this] {
             fs::create_directories(dir_ / "f.jbw");
             return (dir_ / "f.jbw").string();
         },
         ICH6CONV_NOT_DOCUMENT, "is a directory"},
        {"plain text", [this] { return WriteBytes("notes.jbw", "DOCUMENT, not a document\n"); }, ICH6CONV_NOT_DOCUMENT,
         "not an Ichitaro 5/6 document"},
        {"version 4", doc("v1.jbw", [](Document& d) { d.layout().header.version = 1; }), ICH6CONV_OLD_VERSION,
         "an Ichitaro version 4 document"},
        {"cut", doc("cut.jbw", [](Document& d) { d.layout().hostile.truncate_to = 1600; }), ICH6CONV_DAMAGED,
         "truncated or malformed: the file ends inside its stream directory"},
        {"rejected", doc("hdr.jbw", [](Document& d) { d.layout().hostile.text_header = 3; }), ICH6CONV_REJECTED,
         "not an Ichitaro 5/6 document (the filter rejected it)"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        const std::string path = f.make();
        ich6conv_document* raw = nullptr;
        ich6conv_status s = ich6conv_open_file(path.c_str(), nullptr, &raw);
        // Ownership is taken before the assertions, so the handle is closed whether or not the
        // open succeeded.
        Handle d(raw);
        ASSERT_NE(raw, nullptr);
        std::string out;
        // The filter is the last to decide: its rejection comes when it reads.
        if (s == ICH6CONV_OK) s = ich6conv_convert(raw, ICH6CONV_FORMAT_TEXT, nullptr, Append, &out);
        EXPECT_EQ(s, f.status);
        // The handle remembers the status of its latest call, whether that was the open or, for
        // the rejected document, the conversion.
        EXPECT_EQ(ich6conv_last_status(raw), f.status);
        // rfind with position 0 matches at the very start or not at all, so this is a prefix test;
        // a message may go on with further detail after the listed text.
        EXPECT_EQ(std::string(ich6conv_message(raw)).rfind(f.message, 0), 0u) << ich6conv_message(raw);
        // A refused document must not leave partial output behind, and that includes the one
        // rejected during the conversion.
        EXPECT_EQ(out, "");
        // A handle that did not open does not convert.
        if (f.status != ICH6CONV_REJECTED) {
            EXPECT_EQ(ich6conv_convert(raw, ICH6CONV_FORMAT_TEXT, nullptr, Append, &out), ICH6CONV_INVALID_ARGUMENT);
        }
    }
}

// Uses the same change as the "version 4" fault above. With the check that document is refused at
// open with ICH6CONV_OLD_VERSION; without it the open succeeds and the refusal moves to the
// conversion, under a different status.
TEST_F(ConvApiTest, NoCheckLeavesTheDecisionToTheFilter) {
    Document d = TextDocument("text");
    d.layout().header.version = 1;
    const std::string path = Write("v1.jbw", d);
    ich6conv_open_options o;
    ich6conv_open_options_init(&o);
    o.no_check = 1;
    ich6conv_document* raw = nullptr;
    ASSERT_EQ(ich6conv_open_file(path.c_str(), &o, &raw), ICH6CONV_OK) << ich6conv_message(raw);
    Handle doc(raw);
    ich6conv_status s;
    Convert(doc.get(), ICH6CONV_FORMAT_TEXT, &s);
    EXPECT_EQ(s, ICH6CONV_REJECTED);
}

TEST_F(ConvApiTest, FilterThatCannotBeLoadedIsItsOwnStatus) {
    const std::string path = Write("a.jbw", TextDocument("x"));
    ich6conv_open_options o;
    ich6conv_open_options_init(&o);
    o.filter_path = "/nonexistent/libich6.so";
    ich6conv_document* raw = nullptr;
    // The document itself is good. The filter is loaded during the open, so a wrong filter path
    // shows up here and not at the first conversion.
    EXPECT_EQ(ich6conv_open_file(path.c_str(), &o, &raw), ICH6CONV_NO_FILTER);
    Handle doc(raw);
    const std::string message = ich6conv_message(raw);
    // The prefix is compared exactly, while the path is searched for anywhere after it, so the
    // wording of the loader's own error does not matter.
    EXPECT_EQ(message.rfind("cannot load the filter library: ", 0), 0u) << message;
    EXPECT_NE(message.find("/nonexistent/libich6.so"), std::string::npos) << message;
}

TEST_F(ConvApiTest, InvalidArgumentsAreRefused) {
    ich6conv_document* raw = nullptr;
    // Without a place for the handle there is nothing to carry a message, so the return value is
    // the one report of this error.
    EXPECT_EQ(ich6conv_open_file("x", nullptr, nullptr), ICH6CONV_INVALID_ARGUMENT);
    EXPECT_EQ(ich6conv_open_file(nullptr, nullptr, &raw), ICH6CONV_INVALID_ARGUMENT);
    // raw is closed here because the next open overwrites it, and a refused open may have stored a
    // handle in it.
    ich6conv_close(raw);
    ich6conv_reader noSeek;
    ich6conv_reader_init(&noSeek);
    // A reader needs both callbacks. This one can read but has no seek, and it is refused before
    // the read function could be called with its missing user pointer.
    noSeek.read = &TestSource::Read;
    EXPECT_EQ(ich6conv_open_reader(&noSeek, nullptr, &raw), ICH6CONV_INVALID_ARGUMENT);
    ich6conv_close(raw);
    EXPECT_EQ(ich6conv_convert(nullptr, ICH6CONV_FORMAT_TEXT, nullptr, Append, nullptr), ICH6CONV_INVALID_ARGUMENT);

    const std::string path = Write("a.jbw", TextDocument("x"));
    ASSERT_EQ(ich6conv_open_file(path.c_str(), nullptr, &raw), ICH6CONV_OK);
    Handle doc(raw);
    std::string out;
    // 99 lies outside the declared formats; the cast is needed to get it past the compiler.
    EXPECT_EQ(ich6conv_convert(raw, static_cast<ich6conv_format>(99), nullptr, Append, &out),
              ICH6CONV_INVALID_ARGUMENT);
    EXPECT_EQ(ich6conv_convert(raw, ICH6CONV_FORMAT_TEXT, nullptr, nullptr, nullptr), ICH6CONV_INVALID_ARGUMENT);
    // The handle still works afterwards.
    EXPECT_EQ(ich6conv_convert(raw, ICH6CONV_FORMAT_TEXT, nullptr, Append, &out), ICH6CONV_OK);
    // Exactly one "x\n" also shows that the refused calls above wrote nothing, since the call with
    // format 99 was given the same string.
    EXPECT_EQ(out, "x\n");
}

TEST_F(ConvApiTest, FailingWriteStopsWithItsErrno) {
    // The long text leaves the converter plenty to write after the first refusal, so a converter
    // that ignored the answer would be likely to show it in the call count.
    const std::string path = Write("a.jbw", TextDocument(std::string(200000, 'a')));
    ich6conv_document* raw = nullptr;
    ASSERT_EQ(ich6conv_open_file(path.c_str(), nullptr, &raw), ICH6CONV_OK);
    Handle doc(raw);
    struct Counting {
        int calls = 0;
    } counting;
    // Behaves like a full disk: it sets errno and then refuses. The library has to pick up errno
    // right after the callback returns, before another call can change it, for the message to name
    // the cause.
    auto full = [](void* user, const char*, size_t) {
        ++static_cast<Counting*>(user)->calls;
        errno = ENOSPC;
        return 1;
    };
    EXPECT_EQ(ich6conv_convert(raw, ICH6CONV_FORMAT_TEXT, nullptr, full, &counting), ICH6CONV_WRITE_FAILED);
    EXPECT_EQ(counting.calls, 1);  // not asked again once it refused
    EXPECT_EQ(std::string(ich6conv_message(raw)), std::string("cannot write the output: ") + std::strerror(ENOSPC));
    // Both outputs start with values that are neither null nor 0, so the checks at the end prove
    // that the failing call cleared them and did not just leave them alone.
    char* data = reinterpret_cast<char*>(1);
    size_t size = 7;
    // A buffer conversion that fails leaves nothing to free.
    Handle bad;
    // raw now points to a second handle, one that failed to open; doc still owns the first, so
    // nothing is lost by the overwrite.
    ASSERT_EQ(ich6conv_open_file((dir_ / "none").c_str(), nullptr, &raw), ICH6CONV_IO_ERROR);
    bad.reset(raw);
    EXPECT_EQ(ich6conv_convert_to_buffer(raw, ICH6CONV_FORMAT_TEXT, nullptr, &data, &size), ICH6CONV_INVALID_ARGUMENT);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(ConvApiTest, ReaderThatFailsMidwayIsAChangedDocument) {
    const std::string bytes = ReadFile(Write("a.jbw", TextDocument(std::string(5000, 'a'))));
    // Header and directory read fine; the text stream, further on, does not.
    TestSource source{bytes};
    source.failFrom = 2600;
    const ich6conv_reader reader = source.Reader();
    ich6conv_document* raw = nullptr;
    ASSERT_EQ(ich6conv_open_reader(&reader, nullptr, &raw), ICH6CONV_OK) << ich6conv_message(raw);
    Handle doc(raw);
    ich6conv_status s;
    Convert(raw, ICH6CONV_FORMAT_TEXT, &s);
    // Once the open has succeeded, a read error is reported as a changed document and not as
    // ICH6CONV_IO_ERROR, which stands for a failure during the open, as below.
    EXPECT_EQ(s, ICH6CONV_CHANGED);
    EXPECT_STREQ(ich6conv_message(raw), "the file changed or could not be read while it was converted");
    // Failing already on the header: refused at open.
    TestSource early{bytes};
    // A read from the start that reaches past byte 10 fails, so the header cannot be read.
    early.failFrom = 10;
    const ich6conv_reader r2 = early.Reader();
    EXPECT_EQ(ich6conv_open_reader(&r2, nullptr, &raw), ICH6CONV_IO_ERROR);
    // This closes the handle of the second open. doc still owns the first, and early has to live
    // until this call is done.
    ich6conv_close(raw);
}

// A file cut after it was opened is never a success: through the short
// reads of a large document, and through the last look at a small one
// (read whole before it was cut, but no longer the file that was opened).
TEST_F(ConvApiTest, AFileCutUnderTheReaderIsAChangedDocument) {
    for (const size_t length : {size_t{200}, size_t{400000}}) {
        SCOPED_TRACE(length);
        const std::string path = Write("cut.jbw", TextDocument(std::string(length, 'a')));
        ich6conv_document* raw = nullptr;
        ASSERT_EQ(ich6conv_open_file(path.c_str(), nullptr, &raw), ICH6CONV_OK) << ich6conv_message(raw);
        Handle doc(raw);
        // The cut happens between open and convert: the check at open saw the whole file, so the
        // change has to be noticed by the conversion.
        fs::resize_file(path, 4096);
        ich6conv_status s;
        const std::string text = Convert(raw, ICH6CONV_FORMAT_TEXT, &s);
        EXPECT_EQ(s, ICH6CONV_CHANGED);
        EXPECT_STREQ(ich6conv_message(raw), "the file changed or could not be read while it was converted");
        // A changed file is reported through the status. The incomplete reason is for a conversion
        // that succeeded but ended early, so it stays null here.
        EXPECT_EQ(ich6conv_incomplete_reason(raw), nullptr);
    }
}

// A directory that claims almost 2 GB of text in a 4 KB file: refused by
// the check; read without it, the text that is there is converted and the
// handle says why the output ends early. A whole document read the same
// way is complete.
TEST_F(ConvApiTest, ADocumentThatClaimsMoreThanTheFileHoldsIsMarkedIncomplete) {
    // Header and length make the same claim of 2,000,000,000, so they agree with each other and
    // the mismatch is with the size of the file.
    const std::string claims = Write("claims.jbw", ich6::writer::ParseRecipe("text-header 2000000000\n"
                                                                             "text-length 2000000000\n"
                                                                             "text the part that is there\n"));
    ich6conv_document* raw = nullptr;
    EXPECT_EQ(ich6conv_open_file(claims.c_str(), nullptr, &raw), ICH6CONV_DAMAGED);
    ich6conv_close(raw);
    ich6conv_open_options open;
    ich6conv_open_options_init(&open);
    open.no_check = 1;
    ASSERT_EQ(ich6conv_open_file(claims.c_str(), &open, &raw), ICH6CONV_OK) << ich6conv_message(raw);
    Handle doc(raw);
    ich6conv_status s;
    EXPECT_NE(Convert(raw, ICH6CONV_FORMAT_TEXT, &s).find("the part that is there"), std::string::npos);
    // The status is ICH6CONV_OK although the output is cut short. A caller that skips the check
    // has to ask for the incomplete reason as well, or it takes a partial text for a whole one.
    EXPECT_EQ(s, ICH6CONV_OK);
    ASSERT_NE(ich6conv_incomplete_reason(raw), nullptr);
    EXPECT_NE(std::string(ich6conv_incomplete_reason(raw)).find("runs past the end of the file"), std::string::npos);
    // The pattern includes the closing brace, so it also fixes "incomplete" as the last member of
    // the description.
    EXPECT_NE(Convert(raw, ICH6CONV_FORMAT_INFO_JSON, &s).find("\"incomplete\": true\n}"), std::string::npos);

    const std::string whole = Write("whole.jbw", TextDocument("all of it"));
    // Opened with the same no_check option, so the null reason below comes from the document being
    // whole and not from a check at open.
    ASSERT_EQ(ich6conv_open_file(whole.c_str(), &open, &raw), ICH6CONV_OK) << ich6conv_message(raw);
    Handle second(raw);
    EXPECT_EQ(Convert(raw, ICH6CONV_FORMAT_TEXT, &s), "all of it\n");
    EXPECT_EQ(ich6conv_incomplete_reason(raw), nullptr);
}

// A page whose body outgrows what the HTML output holds in memory is kept
// in a temporary file until its head is written; through a write callback
// (a stream with no descriptor) it must still arrive whole.
TEST_F(ConvApiTest, ALargePageArrivesWholeThroughTheCallback) {
    Document big;
    // The paragraphs come to 50 fixed characters plus one to five digits, 1,638,890 bytes of text
    // in total. That is less than the 2,097,152 bytes expected below; the markup around the words
    // supplies the rest.
    for (int i = 0; i < 30000; ++i) big.text().Text("paragraph " + std::to_string(i) + std::string(40, 'x')).Break('A');
    big.text().Text("the very end");
    const std::string path = Write("big.jbw", big);
    ich6conv_document* raw = nullptr;
    ASSERT_EQ(ich6conv_open_file(path.c_str(), nullptr, &raw), ICH6CONV_OK) << ich6conv_message(raw);
    Handle doc(raw);
    ich6conv_status s;
    const std::string page = Convert(raw, ICH6CONV_FORMAT_HTML, &s);
    ASSERT_EQ(s, ICH6CONV_OK) << ich6conv_message(raw);
    EXPECT_GT(page.size(), size_t{2} << 20);
    // The angle brackets in these two patterns tie the words to the start of an element's text.
    // They lie near the end of the body, so a page that lost its tail would miss them.
    EXPECT_NE(page.find(">29999"), std::string::npos);
    EXPECT_NE(page.find(">very<"), std::string::npos);
    // "</html>" and the newline make eight characters, so this compares the very end of the page.
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
}

TEST_F(ConvApiTest, WarningsAreCountedPerConversion) {
    Document odd;
    odd.text().Text("a").Char(0x8540).Text("b").Char(0x8541);
    const std::string path = Write("odd.jbw", odd);
    ich6conv_document* raw = nullptr;
    ASSERT_EQ(ich6conv_open_file(path.c_str(), nullptr, &raw), ICH6CONV_OK);
    Handle doc(raw);
    ich6conv_status s;
    // EF BF BD is U+FFFD in UTF-8, the replacement for a character without a Unicode equivalent.
    // The expected string is split before "b" because b is a hex digit and would otherwise be read
    // as part of the escape.
    EXPECT_EQ(Convert(raw, ICH6CONV_FORMAT_TEXT, &s),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\n");
    EXPECT_EQ(ich6conv_unconvertible_count(raw), 2u);
    EXPECT_EQ(ich6conv_inconsistency_count(raw), 0u);
    // A failed conversion reports no warnings of its own.
    auto refuse = [](void*, const char*, size_t) { return 1; };
    EXPECT_EQ(ich6conv_convert(raw, ICH6CONV_FORMAT_TEXT, nullptr, refuse, nullptr), ICH6CONV_WRITE_FAILED);
    // The count drops from 2 to 0 although the document still holds both characters, so it has to
    // be read before the next conversion on the handle.
    EXPECT_EQ(ich6conv_unconvertible_count(raw), 0u);
}

// What the events say, written down as lines: parts as "<KIND id" and
// ">KIND", text in brackets with its formatting when asked.
struct EventLog {
    std::vector<std::string> lines;
    // Indexed by text events alone, not by position in lines; the find helper in the formatting
    // test translates between the two.
    std::vector<ich6conv_char_format> formats;  // one per text line
    int stopAfter = -1;                         // events before a callback answers 1
    int calls = 0;

    int Note(std::string line) {
        lines.push_back(std::move(line));
        // calls advances only while stopAfter is 0 or more. With stopAfter 2 the first two events
        // answer 0 and the third answers 1, and that third event is already in lines.
        return stopAfter >= 0 && ++calls > stopAfter ? 1 : 0;
    }
    static EventLog* Of(void* user) { return static_cast<EventLog*>(user); }
    // The callbacks capture nothing, so they convert to plain C function pointers; the log reaches
    // them through the user pointer. One table can therefore serve several logs.
    static ich6conv_events Table(bool merge) {
        ich6conv_events e;
        ich6conv_events_init(&e);
        e.begin_part = [](void* u, ich6conv_part_kind k, uint32_t id, const ich6conv_header_footer*) {
            return Of(u)->Note("<" + std::to_string(k) + " " + std::to_string(id));
        };
        e.end_part = [](void* u, ich6conv_part_kind k, uint32_t) { return Of(u)->Note(">" + std::to_string(k)); };
        e.text = [](void* u, const char* t, size_t n, const ich6conv_char_format* f) {
            // The format is copied, as the pointer belongs to the caller of the callback. It is
            // pushed together with the bracketed line, which keeps formats in step with the text
            // lines.
            Of(u)->formats.push_back(*f);
            return Of(u)->Note("[" + std::string(t, n) + "]");
        };
        e.tab = [](void* u) { return Of(u)->Note("tab"); };
        e.page_number = [](void* u) { return Of(u)->Note("#"); };
        e.paragraph_break = [](void* u, const ich6conv_para_format*) { return Of(u)->Note("para"); };
        e.merge_text = merge;
        return e;
    }
};

TEST_F(ConvApiTest, EventsGiveTheBalancedPartsAndTheTextOfEach) {
    const std::string path = Write("parts.jbw", PartsDocument());
    ich6conv_document* raw = nullptr;
    ASSERT_EQ(ich6conv_open_file(path.c_str(), nullptr, &raw), ICH6CONV_OK);
    Handle doc(raw);
    EventLog log;
    const ich6conv_events table = EventLog::Table(false);
    ASSERT_EQ(ich6conv_convert_events(raw, &table, &log), ICH6CONV_OK) << ich6conv_message(raw);
    // In the joined line the number after < or > is the part kind and the second number the id:
    // "<2 0" opens the embedded document, 3 is the page line, 1 the secondary text and 0 the body.
    std::string joined;
    for (const auto& l : log.lines) joined += l + " ";
    // The sub-document comes first, as the filter reports it; the text
    // output puts it last.
    EXPECT_EQ(joined,
              "<2 0 [inner] para >2 <3 0 [- ] # [ -] para >3 <1 0 [aside] para >1 "
              "<0 0 [main] para [second] tab [line] para >0 ")
        << joined;

    // A callback that answers nonzero stops the conversion there.
    EventLog stopping;
    stopping.stopAfter = 2;
    EXPECT_EQ(ich6conv_convert_events(raw, &table, &stopping), ICH6CONV_WRITE_FAILED);
    // The three events are "<2 0", "[inner]" and "para". The matching ">2" does not come after a
    // stop, so begin and end are balanced only in a conversion that runs to its end.
    EXPECT_EQ(stopping.lines.size(), 3u);
    // The status is the one a refused write gives; the message tells the two cases apart.
    EXPECT_STREQ(ich6conv_message(raw), "an event callback stopped the conversion");
}

TEST_F(ConvApiTest, EventsCarryTheFormattingUnlessMerged) {
    const std::string sample = std::string(ICH6_SOURCE_DIR) + "/examples/sample.jbw";
    ich6conv_document* raw = nullptr;
    ASSERT_EQ(ich6conv_open_file(sample.c_str(), nullptr, &raw), ICH6CONV_OK);
    Handle doc(raw);
    // i walks through the lines while t counts the text lines passed, so the result is an index
    // into formats. For "<0 0", "[a]", "tab", "[b]" a search for b stops at i = 3 and returns 1.
    // Without a match it returns -1.
    auto find = [](const EventLog& log, const std::string& text) {
        for (size_t i = 0, t = 0; i < log.lines.size(); ++i) {
            if (log.lines[i][0] != '[') continue;
            if (log.lines[i] == "[" + text + "]") return static_cast<int>(t);
            ++t;
        }
        return -1;
    };
    EventLog split;
    const ich6conv_events keep = EventLog::Table(false);
    ASSERT_EQ(ich6conv_convert_events(raw, &keep, &split), ICH6CONV_OK);
    const int coloured = find(split, "色付きの太字"), plain = find(split, "と普通の文字。");
    // find answers -1 for a missing run, so both results have to be checked before they index
    // formats.
    ASSERT_GE(coloured, 0);
    ASSERT_GE(plain, 0);
    // This shows just that the two formats differ somewhere; the next two lines say what the plain
    // run must hold, -1 for no colour and no bold.
    EXPECT_EQ(std::memcmp(&split.formats[plain], &split.formats[coloured], sizeof(ich6conv_char_format)) == 0, false);
    EXPECT_EQ(split.formats[plain].colour, -1);
    EXPECT_FALSE(split.formats[plain].bold);

    EventLog merged;
    const ich6conv_events merge = EventLog::Table(true);
    ASSERT_EQ(ich6conv_convert_events(raw, &merge, &merged), ICH6CONV_OK);
    // With merging, the coloured words no longer form a text event of their own. The loop below
    // looks for both runs joined inside one line, which may hold more text around them.
    EXPECT_LT(find(merged, "色付きの太字"), 0);
    bool whole = false;
    for (const auto& l : merged.lines) whole = whole || l.find("色付きの太字と普通の文字。") != std::string::npos;
    EXPECT_TRUE(whole);
}

TEST_F(ConvApiTest, HandlesOnThreadsConvertInParallel) {
    Document big;
    for (int i = 0; i < 200; ++i) big.text().Text("段落 " + std::to_string(i) + " の本文").Break('A');
    const std::string path = Write("big.jbw", big);
    std::string expected;
    {
        ich6conv_document* raw = nullptr;
        ASSERT_EQ(ich6conv_open_file(path.c_str(), nullptr, &raw), ICH6CONV_OK);
        Handle doc(raw);
        ich6conv_status s;
        // A single-threaded conversion gives the reference page, and its handle is closed before
        // the threads start.
        expected = Convert(raw, ICH6CONV_FORMAT_HTML, &s);
        ASSERT_EQ(s, ICH6CONV_OK);
    }
    constexpr int kThreads = 8;
    std::vector<std::string> results(kThreads);
    // Both vectors have their full size before a thread starts, so a thread writes just its own
    // element and needs no lock. Starting from ICH6CONV_INTERNAL keeps a slot that was never
    // written from passing as a success.
    std::vector<ich6conv_status> statuses(kThreads, ICH6CONV_INTERNAL);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ich6conv_document* raw = nullptr;
            statuses[t] = ich6conv_open_file(path.c_str(), nullptr, &raw);
            Handle doc(raw);
            // The rounds reuse one handle and stop at the first failure, so the status of that
            // failure is kept. results holds the page of the last round that ran.
            for (int round = 0; round < 5 && statuses[t] == ICH6CONV_OK; ++round)
                results[t] = Convert(raw, ICH6CONV_FORMAT_HTML, &statuses[t]);
        });
    // The joins come before the results are read; they make the threads' writes visible here.
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(statuses[t], ICH6CONV_OK) << t;
        EXPECT_EQ(results[t], expected) << t;
    }
}

// The library exports the functions its header declares and nothing else:
// the host kit and the tools it is built from stay inside, so a program
// that has its own copies of them (the ich6 command does) cannot mix the
// two.
TEST(ConvLibraryTest, ExportsExactlyTheFunctionsOfItsHeader) {
    std::set<std::string> declared;
    std::ifstream header(std::string(ICH6_SOURCE_DIR) + "/include/ich6/ich6conv.h");
    std::stringstream text;
    text << header.rdbuf();
    const std::string h = text.str();
    // The class without ; and ( keeps a match inside one declaration, even one that spans lines,
    // and takes the name right before the opening parenthesis.
    const std::regex declaration("ICH6CONV_API[^;(]*\\b(ich6conv_[a-z_]+)\\(");
    for (auto it = std::sregex_iterator(h.begin(), h.end(), declaration); it != std::sregex_iterator(); ++it)
        declared.insert((*it)[1]);
    // Guards the comparison at the end: if the header could not be read or the pattern stopped
    // matching, an empty set would otherwise stand for the declarations.
    EXPECT_GE(declared.size(), 18u);

    std::set<std::string> exported;
    // Lists the defined symbols of the dynamic table, the ones another program can link to. The
    // quotes keep a path with spaces in one argument.
    FILE* nm = popen(("nm -D --defined-only '" + std::string(ICH6_CONV_PATH) + "'").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    char line[4096];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (type == "A") continue;  // version nodes
        // T marks a global function in the code section, so exported data or a weak symbol fails
        // here with its name.
        EXPECT_EQ(type, "T") << name;
        exported.insert(name);
    }
    // popen starts a shell and succeeds even if nm is missing or fails; the exit status is what
    // reveals it.
    EXPECT_EQ(pclose(nm), 0);
    // Equal sets cover both directions: a declared function that is not exported, and an exported
    // symbol that the header does not declare.
    EXPECT_EQ(exported, declared);
}

TEST_F(ConvApiTest, VersionIsTheHeadersAndTheCommands) {
    // Compares the version compiled into the library with the macro this test was compiled with,
    // so a library and header that do not belong together show up.
    EXPECT_STREQ(ich6conv_version(), ICH6_VERSION);
    EXPECT_EQ(std::to_string(ICH6_VERSION_MAJOR) + "." + std::to_string(ICH6_VERSION_MINOR) + "." +
                  std::to_string(ICH6_VERSION_PATCH),
              ICH6_VERSION);
}

}  // namespace
