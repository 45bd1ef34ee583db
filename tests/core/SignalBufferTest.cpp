#include "SignalBuffer.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {
bool Aligned64(const float* p)
{
    return reinterpret_cast<uintptr_t>(p) % 64 == 0;
}
}   // namespace

TEST(SignalBuffer, InitLayoutByFramesChannelsAndFactor)
{
    struct Case {
        int frames;
        bool mono;
        int factor;
        int capacity;
        int log2;
    } cases[] = {
        {256, true, 1, 256, 0}, {256, false, 4, 1024, 2}, {256, false, 16, 4096, 4},
        {100, true, 3, 300, 1}, {1, false, 2, 2, 1},      {256, true, 0, 256, 0},
    };
    for (const auto& c : cases) {
        CSignalBuffer b;
        b.Init(c.frames, c.mono, c.factor);
        SCOPED_TRACE(testing::Message() << c.frames << " frames, factor " << c.factor);
        EXPECT_EQ(b.m_iCapacity, c.capacity);
        EXPECT_EQ(b.m_iLength, c.capacity);
        EXPECT_EQ(b.m_iOversampling, c.factor > 1 ? c.factor : 1);
        EXPECT_EQ(b.m_iOversamplingLog2, c.log2);
        EXPECT_EQ(b.m_iChannels, 1);   // one channel in use even when channel 1 exists
        EXPECT_EQ(b.m_pLeft, b.m_pChannel[0]);
        EXPECT_EQ(b.m_pRight, b.m_pLeft);
        EXPECT_EQ(b.m_pChannel[1] == nullptr, c.mono);
        EXPECT_FALSE(b.m_bHistory);
        EXPECT_EQ(b.m_iReadBlock, 0);
        EXPECT_EQ(b.m_iWriteBlock, 0);
        for (int ch = 0; ch < (c.mono ? 1 : 2); ++ch) {
            const float* data = b.m_pChannel[ch];
            ASSERT_NE(data, nullptr);
            EXPECT_TRUE(Aligned64(data));
            EXPECT_EQ(b.m_pHistory[ch], data);
            // At most 15 floats skipped for alignment, so 33 spare floats follow the block.
            EXPECT_LE(data - b.m_pAlloc[ch], 15);
            EXPECT_GE(b.m_pAlloc[ch] + c.capacity + kSignalSpareFloats - (data + c.capacity), 33);
            for (int i = 0; i < c.capacity + 33; ++i) ASSERT_EQ(data[i], 0.0f) << i;
        }
    }
}

TEST(SignalBuffer, VectorGroupsMayRunPastTheBlock)
{
    CSignalBuffer b;
    b.Init(250, false, 1);   // 250 frames: groups of 16 cover 256
    b.SetChannels(2);
    for (int ch = 0; ch < 2; ++ch) {
        float* p = ch ? b.m_pRight : b.m_pLeft;
        for (int i = 0; i < 256 + 16; ++i) p[i] = 1.0f;   // writable under the address sanitizer
    }
    b.m_iLength = 250;
    b.Clear();
    for (int i = 0; i < 250; ++i) ASSERT_EQ(b.m_pRight[i], 0.0f);
    EXPECT_EQ(b.m_pRight[250], 1.0f);   // Clear stops at the block length
}

TEST(SignalBuffer, PeakOncePerBlock)
{
    CSignalBuffer b;
    b.Init(4, false, 1);
    b.m_pLeft[0] = -3.0f;
    b.m_pLeft[1] = 2.0f;
    b.ComputePeak();
    EXPECT_EQ(b.m_fPeak[0], 3.0f);
    EXPECT_EQ(b.m_fPeak[1], 0.0f);   // mono: no right peak
    EXPECT_TRUE(b.m_bPeakValid);
    b.m_pLeft[2] = 9.0f;
    b.ComputePeak();   // same block: not recomputed
    EXPECT_EQ(b.m_fPeak[0], 3.0f);
    b.m_bPeakValid = 0;   // the consumer starts the next block
    b.SetChannels(2);
    b.m_pRight[3] = -0.5f;
    b.ComputePeak();
    EXPECT_EQ(b.m_fPeak[0], 9.0f);
    EXPECT_EQ(b.m_fPeak[1], 0.5f);
}

TEST(SignalBuffer, ClearZeroesAtLeastOneSamplePerChannelAndResetsFlags)
{
    CSignalBuffer b;
    b.Init(8, false, 1);
    b.SetChannels(2);
    b.m_pLeft[0] = b.m_pRight[0] = b.m_pLeft[1] = 1.0f;
    b.m_iLength = 0;
    b.m_bSilent = b.m_bBroken = b.m_bRing = 1;
    b.m_iRingStart = 5;
    b.m_iSignalFlags = 3;
    b.Clear();
    EXPECT_EQ(b.m_pLeft[0], 0.0f);
    EXPECT_EQ(b.m_pRight[0], 0.0f);
    EXPECT_EQ(b.m_pLeft[1], 1.0f);
    EXPECT_EQ(b.m_bSilent + b.m_bBroken + b.m_bRing + b.m_iRingStart + b.m_iSignalFlags, 0);
}

// A module that keeps a history for the displays writes (and adds into) the block its pointers
// address; Clear zeroes that block, for both channels, and leaves the other two to the display.
TEST(SignalBuffer, ClearWithHistoryZeroesTheBlockBeingWritten)
{
    for (int block = 0; block < 3; ++block) {
        SCOPED_TRACE(block);
        CSignalBuffer b;
        b.Init(64, false, 1);
        b.Free();
        b.AllocChannel(0, 3 * 64);
        b.AllocChannel(1, 3 * 64);
        b.m_bHistory = 1;
        b.m_iWriteBlock = block;
        b.SetChannels(2);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 3 * 64; ++i) b.m_pHistory[c][i] = 1.0f;
        b.m_iLength = 64;
        b.Clear();
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 3; ++k) {
                float sum = 0.0f;
                for (int i = 0; i < 64; ++i) sum += b.m_pHistory[c][64 * k + i];
                EXPECT_EQ(sum, k == block ? 0.0f : 64.0f) << "channel " << c << " block " << k;
            }
        EXPECT_EQ(b.m_pLeft, b.m_pHistory[0] + 64 * block);   // the pointers stay where they were
    }
}

TEST(SignalBuffer, ChannelLayoutSwitchAndHistoryBlocks)
{
    CSignalBuffer b;
    b.Init(64, true, 1);
    b.m_fLayoutWord = 1.0f;
    b.SetChannels(2);   // no storage for channel 1: stays mono
    EXPECT_EQ(b.m_iChannels, 1);
    EXPECT_EQ(b.m_fLayoutWord, 0.0f);

    // A buffer with history: three blocks per channel, pointers on the block being written.
    b.Free();
    b.AllocChannel(0, 3 * 64);
    b.AllocChannel(1, 3 * 64);
    b.m_bHistory = 1;
    b.m_iWriteBlock = 2;
    b.SetChannels(2);
    EXPECT_EQ(b.m_pLeft, b.m_pHistory[0] + 128);
    EXPECT_EQ(b.m_pRight, b.m_pHistory[1] + 128);
    for (int i = 0; i < 64 + 33; ++i) b.m_pRight[i] = 1.0f;
    b.SetChannels(1);
    EXPECT_EQ(b.m_pRight, b.m_pLeft);

    b.Free();
    b.AllocChannel(0, 64);
    b.AllocChannel(1, 0);   // no frames: the channel is absent
    EXPECT_EQ(b.m_pChannel[1], nullptr);
    EXPECT_EQ(b.m_pAlloc[1], nullptr);
    b.Free();
    EXPECT_EQ(b.m_pAlloc[0], nullptr);
    EXPECT_EQ(b.m_pChannel[0], nullptr);
}
