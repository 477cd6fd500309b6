// ich6_batch_inprocess DIR FILE...: converts each document to UTF-8 text in
// DIR/NAME.txt, all in this one process, through the conversion library as
// `ich6 text` does, and prints the wall seconds the conversions took and
// their number: the in-process conversion time per document that
// scripts/bench.sh subtracts from the batch's time per document to get what
// each document costs the batch on top (process start, output naming, the
// temporary file and its rename).
#include <chrono>
#include <cstdio>
#include <string>

#include "ich6/ich6conv.h"

namespace {

int WriteTo(void* user, const char* data, size_t size) {
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(user)) == size ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ich6_batch_inprocess DIR FILE...\n");
        return 4;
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
        ich6conv_document* doc = nullptr;
        ich6conv_status s = ich6conv_open_file(file.c_str(), nullptr, &doc);
        if (s == ICH6CONV_OK && out != nullptr) s = ich6conv_convert(doc, ICH6CONV_FORMAT_TEXT, nullptr, WriteTo, out);
        ich6conv_close(doc);
        if (out == nullptr || std::fclose(out) != 0 || s != ICH6CONV_OK) ++failed;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %d\n", took.count(), argc - 2);
    if (failed != 0) std::fprintf(stderr, "ich6_batch_inprocess: %d documents not converted\n", failed);
    return failed == 0 ? 0 : 3;
}
