// ich6_batch_inprocess DIR FILE...: converts each document to UTF-8 text in
// DIR/NAME.txt, all in this one process, through the host kit as `ich6
// text` does (driver, listener, text output), and prints the wall seconds
// the conversions took and their number: the in-process conversion time per
// document that scripts/bench.sh subtracts from the batch's time per
// document to get what each document costs the batch on top (process start,
// checks, output naming).
#include <chrono>
#include <cstdio>
#include <string>

#include "hostkit/driver.h"
#include "hostkit/listener.h"
#include "hostkit/streams.h"
#include "tools/text_output.h"

int main(int argc, char** argv) {
    using namespace ich6;
    if (argc < 3) {
        std::fprintf(stderr, "usage: ich6_batch_inprocess DIR FILE...\n");
        return 4;
    }
    std::string error;
    auto lib = host::FilterLibrary::Load(ICH6_FILTER_PATH, &error);
    if (!lib) {
        std::fprintf(stderr, "ich6_batch_inprocess: %s\n", error.c_str());
        return 1;
    }
    const std::string dir = argv[1];
    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string file = argv[i];
        const size_t slash = file.rfind('/');
        std::string name = file.substr(slash == std::string::npos ? 0 : slash + 1);
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.resize(dot);
        std::FILE* out = std::fopen((dir + "/" + name + ".txt").c_str(), "wb");
        auto stream = host::FileStream::Open(file, &error);
        if (out == nullptr || !stream) {
            ++failed;
            if (out != nullptr) std::fclose(out);
            continue;
        }
        tools::TextOutput text(out, {});
        host::Listener listener(text);
        const host::DriveResult r = host::Drive(lib->api(), stream->host(), listener);
        listener.Finish();
        if (std::fclose(out) != 0 || text.failed() || r.openResult != ICH6_OPEN_ACCEPTED || !r.ended) ++failed;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %d\n", took.count(), argc - 2);
    if (failed != 0) std::fprintf(stderr, "ich6_batch_inprocess: %d documents not converted\n", failed);
    return failed == 0 ? 0 : 3;
}
