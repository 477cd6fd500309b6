// The per-instance context: allocation from host memory, release through
// the own handle, the user words, and the 460-byte reading position.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "hostkit/memory/host_memory.h"
#include "routines.h"

namespace {

TEST(Context, LayoutHasTheReportedSizes) {
    EXPECT_EQ(sizeof(ich6::SaveData), 460u);
    EXPECT_EQ(offsetof(FilterProc, routines), 2808u);  // StreamData comes first, 2808 bytes
    EXPECT_EQ(offsetof(ich6::StreamData, save), 0u);
}

TEST(Context, AllocReturnsAZeroedLockedBlockThatKnowsItsHandle) {
    const uint64_t live = Ich6MemGetStats().liveBlocks;
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(Ich6MemGetStats().liveBlocks, live + 1);
    EXPECT_NE(proc->ownHandle, 0u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(proc);
    size_t nonZero = 0;
    for (size_t i = 0; i < offsetof(FilterProc, ownHandle); ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    for (auto r : proc->routines) EXPECT_EQ(r, nullptr);
    // The block is locked: locking it again is misuse in strict mode, so
    // instead check that freeing it through the own handle balances the lock.
    VwFreeProc(proc);
    EXPECT_EQ(Ich6MemGetStats().liveBlocks, live);
}

TEST(Context, AllocRefusedReturnsNullAndAllocatesNothing) {
    const Ich6MemStats before = Ich6MemGetStats();
    Ich6MemFailAt(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    const Ich6MemStats after = Ich6MemGetStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.refused, before.refused + 1);
    EXPECT_EQ(after.allocations, before.allocations + 1);  // one request, no retry
}

TEST(Context, FreeWithOwnHandleZeroDoesNothing) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    const Ich6Handle handle = proc->ownHandle;
    const Ich6MemStats before = Ich6MemGetStats();
    proc->ownHandle = 0;
    VwFreeProc(proc);
    const Ich6MemStats after = Ich6MemGetStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.frees, before.frees);
    proc->ownHandle = handle;
    VwFreeProc(proc);
}

// Records the arguments routine 3 receives.
struct Seen {
    uint32_t value;
    Ich6Word user1, user2;
};
std::vector<Seen> g_seen;
void RecordValue(uint32_t value, Ich6Word user1, Ich6Word user2) { g_seen.push_back({value, user1, user2}); }

TEST(Context, UserWordsFollowTheOwnArgumentsAndTheLastPairWins) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    Ich6Word word = 0;
    VwLocalUp(0, &word, proc);
    VwSetSoRtn(3, reinterpret_cast<Ich6Routine>(&RecordValue), proc);
    g_seen.clear();
    VwSetUser(11, 22, proc);
    ich6::Out<3>(proc->sd, 1u);
    VwSetUser(~Ich6Word{0}, 33, proc);
    ich6::Out<3>(proc->sd, 2u);
    ich6::Out<3>(proc->sd, 3u);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].value, 1u);
    EXPECT_EQ(g_seen[0].user1, 11u);
    EXPECT_EQ(g_seen[0].user2, 22u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(g_seen[i].value, i + 1);
        EXPECT_EQ(g_seen[i].user1, ~Ich6Word{0});  // pointer-sized, not cut to 32 bits
        EXPECT_EQ(g_seen[i].user2, 33u);
    }
    VwFreeProc(proc);
}

TEST(Context, GetAndSetDataCopyExactlyTheReadingPosition) {
    FilterProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    // Sentinels right behind SaveData and in front of the routine table.
    auto* marker = reinterpret_cast<HostStream*>(static_cast<uintptr_t>(0x1234560));
    proc->sd.stream = marker;

    std::vector<uint8_t> image(460);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
    VwSetData(image.data(), proc);
    EXPECT_EQ(std::memcmp(&proc->sd.save, image.data(), 460), 0);
    EXPECT_EQ(proc->sd.stream, marker);

    std::vector<uint8_t> out(460 + 16, 0xEE);
    VwGetData(out.data(), proc);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 460), image);
    for (size_t i = 460; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "byte " << i;

    // Taking a copy and putting it straight back changes nothing.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(proc),
                                reinterpret_cast<uint8_t*>(proc) + sizeof(FilterProc));
    VwGetData(out.data(), proc);
    VwSetData(out.data(), proc);
    EXPECT_EQ(std::memcmp(before.data(), proc, sizeof(FilterProc)), 0);

    proc->sd.stream = nullptr;
    VwFreeProc(proc);
}

}  // namespace
