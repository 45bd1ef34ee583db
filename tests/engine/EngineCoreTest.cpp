// The engine object's process-wide state, in-process: the shared tables and the instance
// list, the floating-point mode around a render, and answers before a bank exists.
#include <cstring>
#include <xmmintrin.h>

#include <gtest/gtest.h>

#include "KSynth.h"
#include "Tables.h"
#include "TestSupport.h"

TEST(EngineCore, SharedTablesLiveFromTheFirstEngineToTheLast) {
    testsupport::TempDir data;
    // The counts below are process-wide, so an engine left over from another test would fail here
    // first.
    ASSERT_EQ(EngineInstanceCount(), 0);
    KSynth_Interface* a = KSynthCreate(nullptr, data.path().c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(g_LookupTables.IsBuilt());
    KSynth_Interface* b = KSynthCreate(nullptr, data.path().c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SharedTableUsers(), 2);
    KSynthDestroy(a);
    EXPECT_TRUE(g_LookupTables.IsBuilt()) << "an earlier engine's end keeps the tables";
    EXPECT_EQ(EngineInstanceCount(), 1);
    KSynthDestroy(b);
    EXPECT_FALSE(g_LookupTables.IsBuilt()) << "the last engine frees them";
    EXPECT_EQ(EngineInstanceCount(), 0);
    EXPECT_EQ(SharedTableUsers(), 0);
}

TEST(EngineCore, RenderRunsWithFlushToZeroAndRestoresTheCallersMode) {
    testsupport::TempDir data;
    KSynth_Interface* e = KSynthCreate(nullptr, data.path().c_str());
    ASSERT_NE(e, nullptr);
    float l[300], r[300];
    float* out[2] = {l, r};
    const unsigned saved = _mm_getcsr();
    // In the SSE control register 0x8000 is flush-to-zero and 0x40 is denormals-are-zero. The loop
    // tries both off, both on, and the second alone: from 0x1F80 that gives 0x1F80, 0x9FC0 and
    // 0x1FC0. A render that merely cleared or set the bits on return would fail at least one of
    // them.
    for (unsigned mode : {saved & ~0x8040u, saved | 0x8040u, (saved & ~0x8040u) | 0x40u}) {
        _mm_setcsr(mode);
        e->Process(out, 256, 2);
        // The mask leaves out the low six bits, the sticky exception flags, which arithmetic
        // during the render may set.
        EXPECT_EQ(_mm_getcsr() & 0xFFC0u, mode & 0xFFC0u);
        e->Process(out, 300, 2);
        EXPECT_EQ(_mm_getcsr() & 0xFFC0u, mode & 0xFFC0u);
    }
    // The mode belongs to the thread, so later tests would otherwise inherit the last one tried.
    _mm_setcsr(saved);
    KSynthDestroy(e);
}

TEST(EngineCore, AnswersWithoutABank) {
    KSynth synth;   // never initialised: no bank
    EXPECT_STREQ(synth.GetProgramName(0), "<empty>");
    EXPECT_EQ(synth.SelectProgram(1), nullptr);
    EXPECT_EQ(synth.LoadProgram(0, 0), 0);
    EXPECT_EQ(synth.GetProgram(), -1);
    EXPECT_EQ(synth.SetChunk(0, 0, synth.NewStorage()), nullptr) << "the storage is freed, not leaked";
    float l[256];
    float* out[1] = {l};
    // Each float becomes 0x7f7f7f7f, about 3.4e38, so the zeros checked below must have been
    // written by Process.
    std::memset(l, 0x7f, sizeof l);
    synth.Process(out, 256, 1);
    for (float x : l) ASSERT_EQ(x, 0.0f);
}
