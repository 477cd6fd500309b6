// ich6_null_drive [--sink] FILE [REPEAT]: drives the filter over a document
// file REPEAT times (default 1) with every output routine a function that
// does nothing, and prints the best wall time in seconds and the document's
// size: what scripts/bench.sh compares with the other conversions. --sink
// hands the calls to the host kit's do-nothing Sink through the driver's
// thunks instead, which adds the kit's dispatch to what is timed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/null_sink.h"
#include "host/driver.h"
#include "host/streams.h"

int main(int argc, char** argv) {
    using namespace ich6;
    const bool throughSink = argc > 1 && std::string(argv[1]) == "--sink";
    if (throughSink) {
        --argc;
        ++argv;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: ich6_null_drive [--sink] FILE [REPEAT]\n");
        return 4;
    }
    const int repeat = argc == 3 ? std::atoi(argv[2]) : 1;
    host::DriverOptions options;
    if (!throughSink) {
        for (uint32_t id : host::KnownRoutineIds()) {
            if (bench::EmptyRoutine(id) == nullptr) {
                std::fprintf(stderr, "ich6_null_drive: no empty routine for id %u\n", id);
                return 1;
            }
        }
        options.routineFor = &bench::EmptyRoutine;
    }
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
        const host::DriveResult r = host::Drive(lib->api(), stream->host(), sink, options);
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
