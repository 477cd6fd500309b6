// ich6_batch_inprocess [--sync] DIR FILE...: converts each document to
// UTF-8 text in DIR/NAME.txt, all in this one process, through the
// conversion library as `ich6 text` does, and prints the wall seconds the
// conversions took and their number: the in-process conversion time per
// document that scripts/bench.sh subtracts from the batch's time per
// document to get what each document costs the batch on top (processes,
// output naming, the temporary file and its rename, the syncs).
// With --sync the outputs are made durable as the batch makes them, in
// line: written under a temporary name, then, for every group of 256 (the
// batch's largest), one syncfs, the renames and one sync of the folder, so
// that the difference to the batch is what the batch adds beyond
// durability.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ich6/ich6conv.h"

namespace {

int WriteTo(void* user, const char* data, size_t size) {
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(user)) == size ? 0 : 1;
}

void SyncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool sync = argc > 1 && std::strcmp(argv[1], "--sync") == 0;
    const int first = sync ? 3 : 2;
    if (argc < first + 1) {
        std::fprintf(stderr, "usage: ich6_batch_inprocess [--sync] DIR FILE...\n");
        return 4;
    }
    const std::string dir = argv[first - 1];
    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    // The outputs written and not yet synced: temporary name, target.
    std::vector<std::pair<std::string, std::string>> group;
    const int dirFd = sync ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    auto commit = [&] {
        if (group.empty()) return;
        if (::syncfs(dirFd) != 0) failed += static_cast<int>(group.size());
        for (const auto& [temporary, target] : group)
            if (std::rename(temporary.c_str(), target.c_str()) != 0) ++failed;
        SyncFolder(dir);
        group.clear();
    };
    for (int i = first; i < argc; ++i) {
        const std::string file = argv[i];
        const size_t slash = file.rfind('/');
        std::string name = file.substr(slash == std::string::npos ? 0 : slash + 1);
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.resize(dot);
        const std::string target = dir + "/" + name + ".txt", temporary = dir + "/." + name + ".txt.tmp";
        std::FILE* out = std::fopen((sync ? temporary : target).c_str(), "wb");
        ich6conv_document* doc = nullptr;
        ich6conv_status s = ich6conv_open_file(file.c_str(), nullptr, &doc);
        if (s == ICH6CONV_OK && out != nullptr) s = ich6conv_convert(doc, ICH6CONV_FORMAT_TEXT, nullptr, WriteTo, out);
        ich6conv_close(doc);
        bool ok = out != nullptr && s == ICH6CONV_OK;
        if (out == nullptr || std::fclose(out) != 0) ok = false;
        if (!ok) {
            ++failed;
            continue;
        }
        if (!sync) continue;
        group.emplace_back(temporary, target);
        if (group.size() == 256) commit();
    }
    commit();
    if (dirFd >= 0) ::close(dirFd);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %d\n", took.count(), argc - first);
    if (failed != 0) std::fprintf(stderr, "ich6_batch_inprocess: %d documents not converted\n", failed);
    return failed == 0 ? 0 : 3;
}
