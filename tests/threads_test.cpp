// Many filter instances at once, one per thread, each on its own copy of a
// document: every thread's trace must equal the trace that one thread alone
// produced for that document. The tsan preset runs this program (label
// "threads") under ThreadSanitizer, which also reports any data race between
// instances, in the filter or in the host stand-ins they share.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/driver.h"
#include "hostkit/streams.h"
#include "support/linked_filter.h"
#include "support/recorder.h"
#include "writer/document.h"
#include "writer/random_document.h"

namespace {

using ich6::writer::Bytes;
using ich6::writer::Document;
using ich6::writer::TextBuilder;

constexpr int kThreads = 12;
constexpr int kRoundsPerThread = 3;

std::vector<Bytes> Documents() {
    std::vector<Bytes> docs;
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        ich6::writer::RandomOptions o;
        o.seed = seed;
        o.approx_size = 3000;
        docs.push_back(ich6::writer::MakeRandomDocument(o).document.Build().bytes);
    }
    // One with everything a read goes through: sub-documents, styles and a
    // secondary text.
    Document doc;
    doc.layout().index.every = 4;
    for (int i = 0; i < 40; ++i) doc.text().Text("並行して読む文書 thread ").Break(i % 2 ? 'A' : 'D');
    doc.AddStyle(ich6::writer::StyleEntry{});
    Document sub;
    sub.text().Text("埋め込み").Break('A');
    doc.Embed(sub).Embed(sub);
    doc.SecondaryText(TextBuilder().Text("secondary text of the document"));
    docs.push_back(doc.Build().bytes);
    return docs;
}

// One drive of a document: stops at every third break and copies the reading
// position out and back, so the resume path runs concurrently too.
std::vector<std::string> Trace(const ich6::host::FilterApi& api, const Bytes& bytes) {
    ich6::host::BufferStream stream(bytes);
    ich6::test::Recorder recorder;
    ich6::host::DriverOptions options;
    options.stopAtBreak = [](uint64_t i) { return i % 3 == 2; };
    options.roundTripSaveData = true;
    options.maxReadCalls = bytes.size() + 64;
    const ich6::host::DriveResult r = ich6::host::Drive(api, stream.host(), recorder, options);
    std::vector<std::string> lines = recorder.lines();
    lines.push_back(r.ended ? "ended" : "did not end");
    return lines;
}

void ExpectSameTracesInParallel(const ich6::host::FilterApi& api) {
    const std::vector<Bytes> docs = Documents();
    std::vector<std::vector<std::string>> alone;
    for (const Bytes& d : docs) {
        alone.push_back(Trace(api, d));
        ASSERT_EQ(alone.back().back(), "ended");
        ASSERT_GT(alone.back().size(), 20u);
    }

    // results[t][round]: written only by thread t, read after every join.
    std::vector<std::vector<std::vector<std::string>>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Bytes mine = docs[t % docs.size()];  // each thread reads its own copy
            for (int round = 0; round < kRoundsPerThread; ++round) results[t].push_back(Trace(api, mine));
        });
    }
    for (std::thread& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t)
        for (int round = 0; round < kRoundsPerThread; ++round)
            EXPECT_EQ(results[t][round], alone[t % docs.size()]) << "thread " << t << ", round " << round;
}

TEST(Threads, LinkedInstancesGiveTheSameTracesAsOneThread) {
    ExpectSameTracesInParallel(ich6::test::LinkedFilterApi());
}

TEST(Threads, SharedLibraryInstancesGiveTheSameTracesAsOneThread) {
    std::string error;
    std::unique_ptr<ich6::host::FilterLibrary> lib = ich6::host::FilterLibrary::Load(ICH6_FILTER_PATH, &error);
    ASSERT_NE(lib, nullptr) << error;
    ExpectSameTracesInParallel(lib->api());
}

}  // namespace
