// The filter driven through the host's call order with a sink that does
// nothing, over writer documents of about 1, 10 and 100 MB: document bytes
// per second, from memory and from a file (the host's buffered stream).
//
//   filter_bench                       all sizes
//   filter_bench --benchmark_filter=/1 the 1 MB document only
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "bench/bench_documents.h"
#include "bench/null_sink.h"
#include "hostkit/driver.h"
#include "hostkit/streams.h"

namespace ich6::bench {

namespace {

const host::FilterApi& Api() {
    static std::unique_ptr<host::FilterLibrary> lib = [] {
        std::string error;
        auto l = host::FilterLibrary::Load(ICH6_FILTER_PATH, &error);
        if (!l) {
            std::fprintf(stderr, "filter_bench: %s\n", error.c_str());
            std::exit(1);
        }
        return l;
    }();
    return lib->api();
}

// Documents by size in MB, built once and kept for every benchmark.
const writer::Bytes& Document(int mb) {
    static std::map<int, writer::Bytes> docs;
    auto it = docs.find(mb);
    if (it == docs.end()) {
        it = docs.emplace(mb, MakeBenchDocument(static_cast<uint64_t>(mb) << 20).BuildBytes()).first;
    }
    return it->second;
}

// The same documents as files, removed at exit.
class TempFiles {
public:
    ~TempFiles() {
        for (auto& [mb, path] : paths_) std::remove(path.c_str());
    }
    const std::string& Path(int mb) {
        auto it = paths_.find(mb);
        if (it != paths_.end()) return it->second;
        const char* dir = std::getenv("TMPDIR");
        std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/ich6_bench_" + std::to_string(::getpid()) +
                           "_" + std::to_string(mb) + ".jaw";
        writer::WriteFileAtomically(path, Document(mb));
        return paths_.emplace(mb, path).first->second;
    }

private:
    std::map<int, std::string> paths_;
};
TempFiles g_files;

void Check(const host::DriveResult& r, benchmark::State& state) {
    if (r.openResult != ICH6_OPEN_ACCEPTED || !r.ended)
        state.SkipWithError("the filter did not read the document to its end");
}

// Every output routine a function that returns at once: the filter alone.
host::DriverOptions EmptyRoutines() {
    host::DriverOptions o;
    o.routineFor = &EmptyRoutine;
    return o;
}

void FilterFromMemory(benchmark::State& state, const host::DriverOptions& options) {
    const int mb = static_cast<int>(state.range(0));
    const writer::Bytes& doc = Document(mb);
    NullSink sink;
    for (auto _ : state) {
        state.PauseTiming();
        host::BufferStream stream(doc);  // a copy; not timed
        state.ResumeTiming();
        Check(host::Drive(Api(), stream.host(), sink, options), state);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_FilterFromMemory(benchmark::State& state) { FilterFromMemory(state, EmptyRoutines()); }

// The same through the host kit's thunks and its do-nothing Sink.
void BM_FilterThroughKitSink(benchmark::State& state) { FilterFromMemory(state, {}); }

void BM_FilterFromFile(benchmark::State& state) {
    const int mb = static_cast<int>(state.range(0));
    const std::string& path = g_files.Path(mb);
    const uint64_t size = Document(mb).size();
    NullSink sink;
    for (auto _ : state) {
        std::string error;
        auto stream = host::FileStream::Open(path, &error);
        if (!stream) {
            state.SkipWithError(error.c_str());
            break;
        }
        Check(host::Drive(Api(), stream->host(), sink, EmptyRoutines()), state);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

BENCHMARK(BM_FilterFromMemory)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterThroughKitSink)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterFromFile)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace ich6::bench

BENCHMARK_MAIN();
