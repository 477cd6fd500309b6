// ich6_null_drive [--sink | --count] FILE [REPEAT]: drives the filter over a
// document file REPEAT times (default 1) with every output routine a
// function that does nothing, and prints the best wall time in seconds and
// the document's size: what scripts/bench.sh compares with the other
// conversions. --sink hands the calls to the host kit's do-nothing Sink
// through the driver's thunks instead, which adds the kit's dispatch to what
// is timed. --count prints the number of routine calls the filter made.
//
// ich6_null_drive --calls-alone N: makes N calls to the empty routine of
// routine 1 through a pointer, as the filter calls it, and nothing else: the
// least time any filter needs to report that many calls on this machine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/null_sink.h"
#include "hostkit/driver.h"
#include "hostkit/streams.h"

namespace {

int CallsAlone(uint64_t n) {
    using Routine = Ich6RoutineType<1>::type;
    // Read through a volatile so that the compiler cannot see the target
    // and inline it away.
    Routine volatile target = reinterpret_cast<Routine>(ich6::bench::EmptyRoutine(1));
    const Routine call = target;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < n; ++i) call(static_cast<uint32_t>(i), 0, 0);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %llu\n", took.count(), static_cast<unsigned long long>(n));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ich6;
    const std::string mode = argc > 1 && argv[1][0] == '-' ? argv[1] : "";
    if (mode == "--calls-alone" && argc == 3) return CallsAlone(std::strtoull(argv[2], nullptr, 10));
    if (mode == "--sink" || mode == "--count") {
        --argc;
        ++argv;
    }
    if (argc < 2 || argc > 3 || (!mode.empty() && mode != "--sink" && mode != "--count")) {
        std::fprintf(stderr,
                     "usage: ich6_null_drive [--sink | --count] FILE [REPEAT]\n"
                     "       ich6_null_drive --calls-alone N\n");
        return 4;
    }
    const int repeat = argc == 3 ? std::atoi(argv[2]) : 1;
    host::DriverOptions options;
    if (mode == "--count") {
        options.routineFor = &bench::CountingRoutine;
    } else if (mode.empty()) {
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
    if (mode == "--count") {
        std::printf("%llu\n", static_cast<unsigned long long>(bench::RoutineCalls() / (repeat > 0 ? repeat : 1)));
        return 0;
    }
    std::printf("%.6f %llu\n", best, static_cast<unsigned long long>(size));
    return 0;
}
