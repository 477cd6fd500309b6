// The memory stand-in the filter imports: handles, resizing, the strict
// mode's moves and garbage, refusal of the N-th request, misuse counting and
// the live-block count tests rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostkit/memory/host_memory.h"

namespace {

// Each test starts in strict mode with fresh counters and then records a snapshot, so cumulative
// counts such as misuse and frees are compared with plain numbers, while live blocks and bytes are
// compared relative to the snapshot. Tests take a handle, lock it to reach the bytes, and unlock
// it before resizing or freeing, unless breaking that order is the point. Teardown restores the
// shared settings and fails a test that leaves a block behind. The parameterized misuse cases run
// on the same fixture, so they must clean up too.
class HostMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Ich6MemSetStrict(1);
        Ich6MemResetCounters();
        start = Ich6MemGetStats();
    }
    void TearDown() override {
        // Runs even after a failed ASSERT ended the test early, so an armed refusal or relaxed
        // mode cannot leak into the next test.
        Ich6MemFailAt(0);
        Ich6MemSetStrict(1);
        EXPECT_EQ(Ich6MemGetStats().liveBlocks, start.liveBlocks);
    }
    Ich6MemStats start{};
};

TEST_F(HostMemoryTest, StrictResizeMovesHandleAndAddressAndKeepsContents) {
    Ich6Handle h = SYSNativeAlloc(64);
    ASSERT_NE(h, 0u);
    auto* p = static_cast<uint8_t*>(SYSNativeLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) p[i] = static_cast<uint8_t>(i);
    SYSNativeUnlock(h);

    struct Step {
        uint32_t size;
        size_t keep;
    };
    // Grow, shrink, then grow by one byte; keep is the smaller of the old and new sizes. In the
    // last step byte 32 held the value 32 before the shrink, and must now read 0xCD rather than
    // reappear.
    for (Step s : {Step{200, 64}, Step{32, 32}, Step{33, 32}}) {
        SCOPED_TRACE(s.size);
        const Ich6Handle moved = SYSNativeReAlloc(h, s.size);
        ASSERT_NE(moved, 0u);
        EXPECT_NE(moved, h);
        auto* q = static_cast<uint8_t*>(SYSNativeLock(moved));
        EXPECT_NE(q, p);
        for (size_t i = 0; i < s.keep; ++i) ASSERT_EQ(q[i], i) << "byte " << i;
        // Bytes beyond the kept contents are garbage, not zero.
        if (s.size > s.keep) {
            EXPECT_EQ(q[s.keep], 0xCD);
        }
        // The old handle is gone.
        EXPECT_EQ(SYSNativeLock(h), nullptr);
        // The next resize needs an unlocked block; a locked one would add to the misuse count
        // checked below.
        SYSNativeUnlock(moved);
        h = moved;
        p = q;
    }
    SYSNativeFree(h);
    const Ich6MemStats s = Ich6MemGetStats();
    EXPECT_EQ(s.misuse, 3u);  // the three locks of a resized-away handle
    EXPECT_EQ(s.reallocations, 3u);
}

TEST_F(HostMemoryTest, StrictFreshBlocksAreGarbageRelaxedOnesZero) {
    for (int strict : {1, 0}) {
        Ich6MemSetStrict(strict);
        const Ich6Handle h = SYSNativeAlloc(16);
        auto* p = static_cast<const uint8_t*>(SYSNativeLock(h));
        for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], strict ? 0xCD : 0x00) << "strict " << strict;
        SYSNativeUnlock(h);
        SYSNativeFree(h);
    }
}

TEST_F(HostMemoryTest, RelaxedResizeKeepsTheHandle) {
    Ich6MemSetStrict(0);
    const Ich6Handle h = SYSNativeAlloc(8);
    std::memset(SYSNativeLock(h), 0x42, 8);
    SYSNativeUnlock(h);
    const Ich6Handle same = SYSNativeReAlloc(h, 16);
    EXPECT_EQ(same, h);
    auto* p = static_cast<const uint8_t*>(SYSNativeLock(same));
    // Byte 7 is the last one of the old 8, byte 8 the first one added, which relaxed mode fills
    // with zero.
    EXPECT_EQ(p[7], 0x42);
    EXPECT_EQ(p[8], 0x00);
    SYSNativeUnlock(same);
    SYSNativeFree(same);
}

TEST_F(HostMemoryTest, RefusesTheNthRequestOnly) {
    // Allocations and resizes count alike.
    Ich6MemFailAt(3);
    // Request 1 is a, the resize to b is request 2, c is request 3 and refused, and d succeeds
    // again. The resize used up a, so two blocks stay live: b and d.
    const Ich6Handle a = SYSNativeAlloc(8);
    const Ich6Handle b = SYSNativeReAlloc(a, 16);
    const Ich6Handle c = SYSNativeAlloc(8);
    const Ich6Handle d = SYSNativeAlloc(8);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_EQ(c, 0u);
    EXPECT_NE(d, 0u);
    EXPECT_EQ(Ich6MemGetStats().refused, 1u);
    EXPECT_EQ(Ich6MemGetStats().liveBlocks, start.liveBlocks + 2);
    SYSNativeFree(b);
    SYSNativeFree(d);

    // A refused resize leaves the old block in place.
    const Ich6Handle e = SYSNativeAlloc(4);
    // The count starts anew at this call: the very next request is refused, whatever was requested
    // before.
    Ich6MemFailAt(1);
    EXPECT_EQ(SYSNativeReAlloc(e, 400), 0u);
    EXPECT_NE(SYSNativeLock(e), nullptr);
    SYSNativeUnlock(e);
    SYSNativeFree(e);
    EXPECT_EQ(Ich6MemGetStats().misuse, 0u);
}

struct MisuseCase {
    const char* name;
    // Must commit exactly one misuse and leave no live block, since the fixture's teardown checks
    // for leaks.
    void (*run)();
    const char* text;  // part of Ich6MemLastMisuse
};
void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }

const MisuseCase kMisuse[] = {
    {"lockUnknown", [] { SYSNativeLock(0x7777777); }, "lock of an unknown"},
    {"doubleLock",
     [] {
         const Ich6Handle h = SYSNativeAlloc(4);
         SYSNativeLock(h);
         SYSNativeLock(h);
         SYSNativeUnlock(h);
         // Two locks take two unlocks: if the second lock had not nested, this call would count as
         // a second misuse.
         SYSNativeUnlock(h);
         SYSNativeFree(h);
     },
     "already locked"},
    {"unlockUnlocked",
     [] {
         const Ich6Handle h = SYSNativeAlloc(4);
         SYSNativeUnlock(h);
         SYSNativeFree(h);
     },
     "not locked"},
    {"freeLocked",
     [] {
         const Ich6Handle h = SYSNativeAlloc(4);
         SYSNativeLock(h);
         // The misuse is counted, yet the block must still be released, or teardown finds it live.
         SYSNativeFree(h);
     },
     "free of a locked block"},
    {"resizeLocked",
     [] {
         const Ich6Handle h = SYSNativeAlloc(4);
         SYSNativeLock(h);
         const Ich6Handle g = SYSNativeReAlloc(h, 8);
         // The resize must go through despite the lock, and the new block must come back unlocked,
         // or this free would be counted as well.
         SYSNativeFree(g);
     },
     "resize of a locked block"},
    {"doubleFree",
     [] {
         const Ich6Handle h = SYSNativeAlloc(4);
         SYSNativeFree(h);
         SYSNativeFree(h);
     },
     "free of an unknown or freed"},
};

class MisuseTest : public HostMemoryTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(MisuseTest, IsCountedOnceAndNamed) {
    GetParam().run();
    EXPECT_EQ(Ich6MemGetStats().misuse, 1u);
    EXPECT_NE(std::string(Ich6MemLastMisuse()).find(GetParam().text), std::string::npos) << Ich6MemLastMisuse();
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, MisuseTest, ::testing::ValuesIn(kMisuse),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostMemoryTest, CountsLiveBlocksAndBytes) {
    std::vector<Ich6Handle> hs;
    for (uint32_t n = 1; n <= 5; ++n) hs.push_back(SYSNativeAlloc(n * 10));
    Ich6MemStats s = Ich6MemGetStats();
    EXPECT_EQ(s.liveBlocks, start.liveBlocks + 5);
    // 10 + 20 + 30 + 40 + 50 = 150; freeing the first and last leaves 20 + 30 + 40 = 90.
    EXPECT_EQ(s.liveBytes, start.liveBytes + 150);
    EXPECT_EQ(s.allocations, 5u);
    SYSNativeFree(hs[0]);
    SYSNativeFree(hs[4]);
    s = Ich6MemGetStats();
    EXPECT_EQ(s.liveBlocks, start.liveBlocks + 3);
    EXPECT_EQ(s.liveBytes, start.liveBytes + 90);
    // The peak must not drop when blocks are freed.
    EXPECT_GE(s.peakBytes, start.liveBytes + 150);
    for (size_t i = 1; i < 4; ++i) SYSNativeFree(hs[i]);
    EXPECT_EQ(Ich6MemGetStats().frees, 5u);
}

}  // namespace
