// The host input streams: reading, seeking and telling through the
// HostStream record exactly as the filter calls them, fault injection, and
// the file stream's read buffer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "hostkit/streams.h"

namespace {

using ich6::host::BufferStream;
using ich6::host::FileStream;
using ich6::host::ReadFault;
using ich6::host::StreamBase;
using ich6::host::StreamFaults;

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return v;
}

struct ReadOutcome {
    uint32_t result;
    uint32_t got;
    std::vector<uint8_t> bytes;
};

ReadOutcome Read(HostStream* s, uint32_t n) {
    ReadOutcome o{0, 0xDEADBEEF, std::vector<uint8_t>(n)};
    o.result = s->Read(s, o.bytes.data(), n, &o.got);
    if (o.got <= n) o.bytes.resize(o.got);
    return o;
}

uint32_t Tell(HostStream* s, uint32_t* pos) { return s->Tell(s, pos); }

// A temporary file that removes itself.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        path_ = std::filesystem::temp_directory_path() /
                ("ich6_streams_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// Both kinds of stream over the same bytes, so every behaviour is checked
// on each.
class EachStream : public ::testing::TestWithParam<bool> {
protected:
    void Make(const std::vector<uint8_t>& bytes) {
        if (GetParam()) {
            file_ = std::make_unique<TempFile>(bytes);
            std::string error;
            stream_ = FileStream::Open(file_->path(), &error);
            ASSERT_NE(stream_, nullptr) << error;
        } else {
            stream_ = std::make_unique<BufferStream>(bytes);
        }
    }
    HostStream* hs() { return stream_->host(); }
    std::unique_ptr<TempFile> file_;
    std::unique_ptr<StreamBase> stream_;
};

TEST_P(EachStream, ReadsSeeksAndTellsLikeTheFilterExpects) {
    const auto data = Pattern(3000);
    Make(data);
    // The filter calls members 2, 4 and 5 and passes the stream itself.
    auto first = Read(hs(), 512);
    EXPECT_EQ(first.result, 0u);
    EXPECT_EQ(first.got, 512u);
    EXPECT_EQ(first.bytes, std::vector<uint8_t>(data.begin(), data.begin() + 512));
    uint32_t pos = 0;
    EXPECT_EQ(Tell(hs(), &pos), 0u);
    EXPECT_EQ(pos, 512u);

    EXPECT_EQ(hs()->Seek(hs(), ICH6_SEEK_SET, 2990), 0u);
    auto tail = Read(hs(), 512);  // asks past the end: delivers what is there
    EXPECT_EQ(tail.result, 0u);
    EXPECT_EQ(tail.got, 10u);
    EXPECT_EQ(tail.bytes, std::vector<uint8_t>(data.begin() + 2990, data.end()));

    auto atEnd = Read(hs(), 16);  // nothing left: failure, nothing delivered
    EXPECT_NE(atEnd.result, 0u);
    EXPECT_EQ(atEnd.got, 0u);

    // A relative seek wraps modulo 2^32, so 0xFFFFFF00 moves back 256.
    EXPECT_EQ(hs()->Seek(hs(), ICH6_SEEK_CUR, 0xFFFFFF00u), 0u);
    EXPECT_EQ(Tell(hs(), &pos), 0u);
    EXPECT_EQ(pos, 3000u - 256u);
    EXPECT_EQ(hs()->Seek(hs(), ICH6_SEEK_CUR, 6), 0u);
    EXPECT_EQ(Read(hs(), 1).bytes, std::vector<uint8_t>{data[3000 - 250]});

    // Only origins 0 and 1 exist; the origin is a 16-bit argument.
    EXPECT_NE(hs()->Seek(hs(), 2, 0), 0u);
    EXPECT_EQ(hs()->Seek(hs(), 0x10000u | ICH6_SEEK_SET, 100), 0u);
    EXPECT_EQ(Tell(hs(), &pos), 0u);
    EXPECT_EQ(pos, 100u);

    // A seek beyond the end is accepted; reading there delivers nothing.
    EXPECT_EQ(hs()->Seek(hs(), ICH6_SEEK_SET, 100000), 0u);
    EXPECT_EQ(Read(hs(), 4).got, 0u);
    EXPECT_EQ(stream_->counters().reads, 5u);
    EXPECT_EQ(stream_->counters().seeks, 6u);
    EXPECT_EQ(stream_->counters().bytesRead, 512u + 10u + 1u);
}

// Asking for more than there is delivers the rest and is no fault of the
// data: a reader that reads whole blocks does it at every true end.
TEST_P(EachStream, AReadPastTheEndOfUnchangedDataIsTheEnd) {
    Make(Pattern(100));
    EXPECT_EQ(Read(hs(), 100).got, 100u);
    EXPECT_EQ(stream_->readFault(), ReadFault::None);
    ASSERT_EQ(hs()->Seek(hs(), ICH6_SEEK_SET, 90), 0u);
    auto r = Read(hs(), 64);
    EXPECT_EQ(r.got, 10u);
    EXPECT_EQ(stream_->readFault(), ReadFault::PastEnd);
    EXPECT_EQ(Read(hs(), 64).got, 0u);
    EXPECT_EQ(stream_->Verify(), ReadFault::PastEnd);
}

TEST_P(EachStream, CountIsTakenAsSixteenBits) {
    Make(Pattern(100));
    auto r = Read(hs(), 0x10000u + 8);
    EXPECT_EQ(r.got, 8u);
}

struct FaultCase {
    const char* name;
    StreamFaults faults;
    // Outcomes of three reads of 100 bytes, one seek and one tell per read.
    std::vector<uint32_t> gots;
    std::vector<bool> readOk, seekOk, tellOk;
    ReadFault fault;  // what the stream makes of it
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class StreamFaultTest : public ::testing::TestWithParam<std::tuple<bool, FaultCase>> {};

TEST_P(StreamFaultTest, InjectedFaults) {
    const bool useFile = std::get<0>(GetParam());
    const FaultCase& c = std::get<1>(GetParam());
    const auto data = Pattern(1000);
    std::unique_ptr<TempFile> file;
    std::unique_ptr<StreamBase> s;
    if (useFile) {
        file = std::make_unique<TempFile>(data);
        s = FileStream::Open(file->path(), nullptr);
    } else {
        s = std::make_unique<BufferStream>(data);
    }
    ASSERT_NE(s, nullptr);
    s->SetFaults(c.faults);
    HostStream* hs = s->host();
    uint32_t expectPos = 0;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto r = Read(hs, 100);
        EXPECT_EQ(r.got, c.gots[i]);
        EXPECT_EQ(r.result == 0, c.readOk[i]);
        EXPECT_EQ(r.bytes, std::vector<uint8_t>(data.begin() + expectPos, data.begin() + expectPos + r.got));
        expectPos += r.got;
        uint32_t pos = 0xABCD;
        const bool tellOk = Tell(hs, &pos) == 0;
        EXPECT_EQ(tellOk, c.tellOk[i]);
        if (tellOk) {
            EXPECT_EQ(pos, expectPos);
        }
        const bool seekOk = hs->Seek(hs, ICH6_SEEK_CUR, 0) == 0;
        EXPECT_EQ(seekOk, c.seekOk[i]);
    }
    EXPECT_EQ(s->Verify(), c.fault);
}

const FaultCase kFaultCases[] = {
    {"none", {}, {100, 100, 100}, {true, true, true}, {true, true, true}, {true, true, true}, ReadFault::None},
    {"shortReads",
     {30, -1, -1, -1},
     {30, 30, 30},
     {true, true, true},
     {true, true, true},
     {true, true, true},
     ReadFault::None},
    {"readFailsAfterTwo",
     {0, 2, -1, -1},
     {100, 100, 0},
     {true, true, false},
     {true, true, true},
     {true, true, true},
     ReadFault::Error},
    {"readFailsAtOnce",
     {0, 0, -1, -1},
     {0, 0, 0},
     {false, false, false},
     {true, true, true},
     {true, true, true},
     ReadFault::Error},
    {"seekFailsAfterOne",
     {0, -1, 1, -1},
     {100, 100, 100},
     {true, true, true},
     {true, false, false},
     {true, true, true},
     ReadFault::None},
    {"tellFailsAfterTwo",
     {0, -1, -1, 2},
     {100, 100, 100},
     {true, true, true},
     {true, true, true},
     {true, true, false},
     ReadFault::None},
};

INSTANTIATE_TEST_SUITE_P(Faults, StreamFaultTest,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kFaultCases)), [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "file_" : "buffer_") +
                                    std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Kinds, EachStream, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "file" : "buffer"); });

TEST(FileStream, BlockReadsComeFromTheBuffer) {
    const auto data = Pattern(200 * 1024);
    TempFile f(data);
    auto s = FileStream::Open(f.path(), nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size(), data.size());
    HostStream* hs = s->host();
    std::vector<uint8_t> all;
    for (;;) {
        auto r = Read(hs, 512);
        if (r.got == 0) break;
        all.insert(all.end(), r.bytes.begin(), r.bytes.end());
    }
    EXPECT_EQ(all, data);
    // 400 block reads; a few system reads fill the buffer.
    EXPECT_EQ(s->counters().reads, 401u);
    EXPECT_LE(s->systemReads(), 8u);

    // Going back into the buffered range costs nothing; a distant seek
    // refills at most once (not at all while the range is still in one of
    // the buffers).
    const uint64_t before = s->systemReads();
    ASSERT_EQ(hs->Seek(hs, ICH6_SEEK_SET, 512), 0u);
    auto r = Read(hs, 512);
    ASSERT_EQ(hs->Seek(hs, ICH6_SEEK_SET, 512 * 3), 0u);
    auto r2 = Read(hs, 512);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(data.begin() + 512, data.begin() + 1024));
    EXPECT_EQ(r2.bytes, std::vector<uint8_t>(data.begin() + 1536, data.begin() + 2048));
    EXPECT_LE(s->systemReads(), before + 1);
}

// The text reader takes blocks of the text, of the attribute value list and
// of the run-length list by turns, far apart in the file: each place keeps
// a buffer of its own, so taking turns costs no system reads.
TEST(FileStream, ReadingInThreePlacesByTurnsStaysBuffered) {
    const auto data = Pattern(1024 * 1024);
    TempFile f(data);
    auto s = FileStream::Open(f.path(), nullptr);
    ASSERT_NE(s, nullptr);
    HostStream* hs = s->host();
    const uint32_t places[3] = {0, 400 * 1024, 800 * 1024};
    for (uint32_t k = 0; k < 100; ++k) {
        for (uint32_t p : places) {
            const uint32_t at = p + k * 512;
            ASSERT_EQ(hs->Seek(hs, ICH6_SEEK_SET, at), 0u);
            auto r = Read(hs, 512);
            ASSERT_EQ(r.bytes, std::vector<uint8_t>(data.begin() + at, data.begin() + at + 512));
        }
    }
    // 50 KiB from each place: one fill of each buffer.
    EXPECT_LE(s->systemReads(), 3u);
}

TEST(FileStream, ReadLargerThanTheBufferIsWhole) {
    const auto data = Pattern(150 * 1024);
    TempFile f(data);
    auto s = FileStream::Open(f.path(), nullptr);
    ASSERT_NE(s, nullptr);
    HostStream* hs = s->host();
    ASSERT_EQ(hs->Seek(hs, ICH6_SEEK_SET, 1000), 0u);
    auto r = Read(hs, 0xFFFF);
    EXPECT_EQ(r.got, 0xFFFFu);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(data.begin() + 1000, data.begin() + 1000 + 0xFFFF));
}

// A document of a few hundred KiB is read whole at its first read, wherever
// that is: the reader's jumps between the ends and the middle cost nothing.
TEST(FileStream, ASmallFileIsReadOnce) {
    const auto data = Pattern(256 * 1024);
    TempFile f(data);
    auto s = FileStream::Open(f.path(), nullptr);
    ASSERT_NE(s, nullptr);
    HostStream* hs = s->host();
    const uint32_t places[] = {200 * 1024, 256 * 1024 - 512, 0, 100 * 1024 + 7, 512};
    for (uint32_t at : places) {
        ASSERT_EQ(hs->Seek(hs, ICH6_SEEK_SET, at), 0u);
        auto r = Read(hs, 512);
        EXPECT_EQ(r.bytes, std::vector<uint8_t>(data.begin() + at, data.begin() + at + 512)) << at;
    }
    EXPECT_EQ(s->systemReads(), 1u);
}

TEST(FileStream, OpenErrors) {
    std::string error;
    EXPECT_EQ(FileStream::Open("/nonexistent/ich6/file.jtd", &error), nullptr);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(FileStream::Open(std::filesystem::temp_directory_path().string(), &error), nullptr);
    EXPECT_EQ(error, "is a directory");
}

TEST(FileStream, EmptyFile) {
    TempFile f({});
    auto s = FileStream::Open(f.path(), nullptr);
    ASSERT_NE(s, nullptr);
    auto r = Read(s->host(), 512);
    EXPECT_EQ(r.got, 0u);
    EXPECT_NE(r.result, 0u);
}

// ---- a file that changes under the reader ------------------------------------

void Truncate(const std::string& path, off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); }

// Cut after open: a read the buffers cannot answer finds nothing where the
// file had bytes, which no end of data explains. (A file too large to be
// read whole at the first read.)
TEST(FileStreamChanges, ACutFileDeliversShortAndSaysSo) {
    const auto data = Pattern(600 * 1024);
    TempFile f(data);
    auto s = FileStream::Open(f.path(), nullptr);
    ASSERT_NE(s, nullptr);
    HostStream* hs = s->host();
    EXPECT_EQ(Read(hs, 512).got, 512u);  // the first 64 KiB are buffered now
    Truncate(f.path(), 300 * 1024);
    EXPECT_EQ(Read(hs, 512).bytes, std::vector<uint8_t>(data.begin() + 512, data.begin() + 1024));
    EXPECT_EQ(s->readFault(), ReadFault::None);
    ASSERT_EQ(hs->Seek(hs, ICH6_SEEK_SET, 450 * 1024), 0u);
    const auto r = Read(hs, 512);
    EXPECT_EQ(r.got, 0u);
    EXPECT_NE(r.result, 0u);
    EXPECT_EQ(s->readFault(), ReadFault::Changed);
    // Still Changed, whatever the reader does next.
    ASSERT_EQ(hs->Seek(hs, ICH6_SEEK_SET, 600 * 1024), 0u);
    Read(hs, 512);
    EXPECT_EQ(s->Verify(), ReadFault::Changed);
}

// Cut between the open and the first read, a file read whole has less than
// the reader asks for: what is there is delivered, then the end that no end
// of data explains, at once.
TEST(FileStreamChanges, ASmallFileCutBeforeItsFirstReadSaysSo) {
    const auto data = Pattern(100 * 1024);
    TempFile f(data);
    auto s = FileStream::Open(f.path(), nullptr);
    ASSERT_NE(s, nullptr);
    HostStream* hs = s->host();
    Truncate(f.path(), 40 * 1024);
    ASSERT_EQ(hs->Seek(hs, ICH6_SEEK_SET, 40 * 1024 - 100), 0u);
    auto r = Read(hs, 512);
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(data.begin() + 40 * 1024 - 100, data.begin() + 40 * 1024));
    EXPECT_EQ(s->readFault(), ReadFault::Changed);
    ASSERT_EQ(hs->Seek(hs, ICH6_SEEK_SET, 60 * 1024), 0u);
    r = Read(hs, 512);
    EXPECT_EQ(r.got, 0u);
    EXPECT_NE(r.result, 0u);
}

// A file that changed where the reader did not look, or whose reads all
// came from the buffer, is caught by the last look.
TEST(FileStreamChanges, TheLastLookSeesWhatTheReadsDidNot) {
    const auto data = Pattern(4096);
    struct Case {
        const char* name;
        void (*change)(const std::string& path, const std::vector<uint8_t>& data);
        ReadFault expected;
    };
    const Case cases[] = {
        {"untouched", [](const std::string&, const std::vector<uint8_t>&) {}, ReadFault::None},
        {"cut", [](const std::string& p, const std::vector<uint8_t>&) { Truncate(p, 1000); }, ReadFault::Changed},
        {"grown",
         [](const std::string& p, const std::vector<uint8_t>&) {
             std::ofstream(p, std::ios::binary | std::ios::app) << "more";
         },
         ReadFault::Changed},
        {"rewritten in place",
         [](const std::string& p, const std::vector<uint8_t>& d) {
             std::fstream(p, std::ios::binary | std::ios::in | std::ios::out)
                 .write(reinterpret_cast<const char*>(d.data()), 16);
             const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};  // a modification time of its own
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         },
         ReadFault::Changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile f(data);
        auto s = FileStream::Open(f.path(), nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Read(s->host(), 1024).got, 1024u);
        c.change(f.path(), data);
        EXPECT_EQ(Read(s->host(), 1024).got, 1024u);  // from the buffer
        EXPECT_EQ(s->Verify(), c.expected);
    }
}

// Bytes appended after open are not part of the document that was opened.
TEST(FileStreamChanges, AGrownFileIsReadOnlyToItsSizeAtOpen) {
    const auto data = Pattern(70 * 1024);
    TempFile f(data);
    auto s = FileStream::Open(f.path(), nullptr);
    ASSERT_NE(s, nullptr);
    std::ofstream(f.path(), std::ios::binary | std::ios::app) << std::string(4096, 'x');
    HostStream* hs = s->host();
    ASSERT_EQ(hs->Seek(hs, ICH6_SEEK_SET, 70 * 1024 - 8), 0u);
    EXPECT_EQ(Read(hs, 64).got, 8u);
    EXPECT_EQ(s->readFault(), ReadFault::Changed);
}

}  // namespace
