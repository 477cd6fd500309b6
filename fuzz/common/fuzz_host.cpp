/*
 * Sets up and checks one fuzz input. A target takes the memory baseline first, builds the filter
 * instance in an inner scope, and compares against the baseline after that scope ends, since the
 * instance's destructor gives the blocks back. Faults found here print and abort, so only the
 * first is reported.
 */
#include "common/fuzz_host.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hostkit/memory/host_memory.h"
#include "support/linked_filter.h"

namespace ich6::fuzz {

namespace {

uint64_t SplitMix(uint64_t& s) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

StopChooser::StopChooser(const uint8_t* data, size_t size) {
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
    state_ = h;
    static constexpr uint32_t kThresholds[4] = {0, 32, 192, 256};
    // This draw advances state_ too, so break answers begin with the second draw. Against draws of
    // 0..255, the thresholds stop at none, about 1 in 8, about 3 in 4, or all breaks.
    threshold_ = kThresholds[SplitMix(state_) & 3];
}

bool StopChooser::operator()(uint64_t /*breakIndex*/) { return (SplitMix(state_) & 0xFF) < threshold_; }

StrictMemory::StrictMemory() {
    Ich6MemSetStrict(1);
    Ich6MemFailAt(0);
    // Blocks already alive before this input are counted here, so Check() does not blame them on
    // it.
    const Ich6MemStats s = Ich6MemGetStats();
    liveBefore_ = s.liveBlocks;
    misuseBefore_ = s.misuse;
}

void StrictMemory::Check(const char* where) const {
    const Ich6MemStats s = Ich6MemGetStats();
    if (s.misuse != misuseBefore_) Finding(std::string(where) + ": host memory misuse: " + Ich6MemLastMisuse());
    if (s.liveBlocks != liveBefore_)
        Finding(std::string(where) + ": " + std::to_string(s.liveBlocks - liveBefore_) +
                " host memory block(s) left alive");
}

FuzzInstance::FuzzInstance(const uint8_t* data, size_t size) : stream_(std::vector<uint8_t>(data, data + size)) {
    const host::FilterApi api = test::LinkedFilterApi();
    proc_ = api.VwAllocProc();
    if (proc_ == nullptr) Finding("VwAllocProc refused without an injected refusal");
    host::InstallRoutines(api, proc_, sink_, context_);
    proc_->sd.stream = stream_.host();
}

FuzzInstance::~FuzzInstance() {
    // Runs even after a refused open. Closing needs proc_, so it precedes the free.
    VwStreamClose(0, proc_);
    VwFreeProc(proc_);
}

bool FuzzInstance::OpenAndSection() {
    FileInfo info{};
    if (VwStreamOpen(stream_.host(), 0, 0, &info, proc_) != ICH6_OPEN_ACCEPTED) return false;
    VwStreamSection(0, proc_);
    return true;
}

void Finding(const std::string& message) {
    std::fprintf(stderr, "ich6 fuzz finding: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace ich6::fuzz
