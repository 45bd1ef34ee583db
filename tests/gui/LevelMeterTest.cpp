// The meters' reading of a module output: the peaks of the last finished block of a buffer
// that keeps a history (never the page being written), of a plain buffer, of one channel; and
// the decibel conversion with its floor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SignalBuffer.h"
#include "gui/LevelMeter.h"

namespace {

// An output buffer with the three-block history the engine keeps for an edited patch:
// `finished` the page the editor reads, `writing` the one the audio thread writes.
struct HistoryBuffer {
    CSignalBuffer b;
    HistoryBuffer(int channels, int finished, int writing)
    {
        b.Init(256, false, 1);
        b.Free();
        b.AllocChannel(0, 3 * 256);
        b.AllocChannel(1, 3 * 256);
        b.m_bHistory = 1;
        b.m_iReadBlock = finished;
        b.m_iWriteBlock = writing;
        b.SetChannels(channels);
    }
    void Fill(int page, float left, float right)
    {
        for (int i = 0; i < 256; i++) {
            const float s = std::sin(0.05f * float(i) + 0.3f);
            b.m_pHistory[0][page * 256 + i] = left * s;
            b.m_pHistory[1][page * 256 + i] = right * s;
        }
    }
};

}   // namespace

TEST(LevelMeter, PeaksOfTheFinishedPageOnly)
{
    const struct {
        int channels, finished, writing;
        float wantLeft, wantRight;
    } cases[] = {
        {2, 1, 2, 0.5f, 0.25f},
        {2, 2, 0, 0.5f, 0.25f},
        {1, 0, 1, 0.5f, 0.5f},   // one channel: the right peak is the left one
    };
    for (const auto& c : cases) {
        HistoryBuffer h(c.channels, c.finished, c.writing);
        h.Fill(c.finished, 0.5f, 0.25f);
        h.Fill(c.writing, 8.0f, 8.0f);   // the block being written
        float peaks[2] = {-1.0f, -1.0f};
        int channels = 0;
        ASSERT_TRUE(FinishedBlockPeaks(&h.b, peaks, &channels));
        EXPECT_EQ(channels, c.channels);
        EXPECT_NEAR(peaks[0], c.wantLeft, 1e-3f) << c.finished;
        EXPECT_NEAR(peaks[1], c.wantRight, 1e-3f) << c.finished;
    }
}

TEST(LevelMeter, PlainBuffersAndNoBuffer)
{
    CSignalBuffer plain;
    plain.Init(256, false, 1);
    plain.m_pChannel[0][17] = -0.75f;
    plain.m_pChannel[1][3] = 0.125f;
    plain.SetChannels(2);
    float peaks[2];
    ASSERT_TRUE(FinishedBlockPeaks(&plain, peaks));
    EXPECT_FLOAT_EQ(peaks[0], 0.75f);
    EXPECT_FLOAT_EQ(peaks[1], 0.125f);
    // Only the block's length counts.
    plain.m_iLength = 10;
    ASSERT_TRUE(FinishedBlockPeaks(&plain, peaks));
    EXPECT_FLOAT_EQ(peaks[0], 0.0f);
    EXPECT_FLOAT_EQ(peaks[1], 0.125f);

    peaks[0] = peaks[1] = 5.0f;
    EXPECT_FALSE(FinishedBlockPeaks(nullptr, peaks));
    EXPECT_EQ(peaks[0], 0.0f);
    CSignalBuffer empty;   // never set up: no storage
    EXPECT_FALSE(FinishedBlockPeaks(&empty, peaks));
}

TEST(LevelMeter, Decibels)
{
    const struct {
        float level, want;
    } cases[] = {
        {1.0f, 0.0f},
        {0.15f, -16.478f},
        {0.1f, -20.0f},
        {1e-40f, -800.0f},
        {0.0f, -1000.0f},
        {-1.0f, -1000.0f},
        {std::numeric_limits<float>::quiet_NaN(), -1000.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(MeterDecibels(c.level), c.want, 1e-3f) << c.level;
}
