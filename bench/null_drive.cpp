// ich6_null_drive FILE [REPEAT]: drives the filter over a document file with
// a sink that does nothing, REPEAT times (default 1), and prints the best
// wall time in seconds and the document's size: what scripts/bench.sh
// compares with the other conversions.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/null_sink.h"
#include "host/driver.h"
#include "host/streams.h"

int main(int argc, char** argv) {
    using namespace ich6;
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: ich6_null_drive FILE [REPEAT]\n");
        return 4;
    }
    const int repeat = argc == 3 ? std::atoi(argv[2]) : 1;
    std::string error;
    auto lib = host::FilterLibrary::Load(ICH6_FILTER_PATH, &error);
    if (!lib) {
        std::fprintf(stderr, "ich6_null_drive: %s\n", error.c_str());
        return 1;
    }
    double best = -1;
    uint64_t size = 0;
    for (int i = 0; i < (repeat > 0 ? repeat : 1); ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto stream = host::FileStream::Open(argv[1], &error);
        if (!stream) {
            std::fprintf(stderr, "ich6_null_drive: %s: %s\n", argv[1], error.c_str());
            return 2;
        }
        bench::NullSink sink;
        const host::DriveResult r = host::Drive(lib->api(), stream->host(), sink);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (r.openResult != ICH6_OPEN_ACCEPTED || !r.ended) {
            std::fprintf(stderr, "ich6_null_drive: %s: not read to its end\n", argv[1]);
            return 5;
        }
        size = stream->size();
        if (best < 0 || took.count() < best) best = took.count();
    }
    std::printf("%.6f %llu\n", best, static_cast<unsigned long long>(size));
    return 0;
}
