// The steady run of band-limited saws (SteadySaw.h) against the record's own sample-by-sample
// path: every output bit, the ring and the record's members come out the same, whether the
// run starts anywhere in a block, wraps upward or downward at any sample, carries a phase
// offset, or starts from a phase that is not a number.
#include "modules/generators/MinBlepSync.h"
#include "modules/generators/SteadySaw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The saw's waveform step after Advance, as the oscillators take it.
void SawStep(MinBlepSync& o)
{
    const int dir = o.Advance();
    if (dir > 0)
        o.AddBlep(o.m_fPhase, 1.0f);
    else if (dir < 0)
        o.AddBlep(1.0f - o.m_fPhase, -1.0f);
    o.m_fLevel = 0.5f - o.m_fPhase;
}

struct Case {
    float increment;
    float offset;
    float phase;   // the record's phase before the run
    int from;
    int total;
};

std::unique_ptr<MinBlepSync> Record(const Case& c, int warmup)
{
    std::unique_ptr<MinBlepSync> o(new MinBlepSync);
    o->Init();
    o->SetRate(48000.0f);
    o->m_fIncrement = c.increment;
    o->m_fPhaseOffset = 0.0f;
    // Some history in the ring first (pending residuals and delayed levels).
    for (int k = 0; k < warmup; ++k) {
        SawStep(*o);
        o->Output(o->m_fLevel);
    }
    o->m_fPhase = c.phase;
    o->m_fPhaseOffset = c.offset;
    return o;
}

void ExpectSameRecord(const MinBlepSync& a, const MinBlepSync& b)
{
    EXPECT_EQ(0, std::memcmp(a.m_fRing, b.m_fRing, sizeof a.m_fRing));
    const float fa[3] = {a.m_fPhase, a.m_fPrevPhase, a.m_fLevel};
    const float fb[3] = {b.m_fPhase, b.m_fPrevPhase, b.m_fLevel};
    EXPECT_EQ(0, std::memcmp(fa, fb, sizeof fa));
    EXPECT_EQ(a.m_iIndex, b.m_iIndex);
    EXPECT_EQ(a.m_iPending, b.m_iPending);
}

const Case kCases[] = {
    {0.0091f, 0.0f, 0.2f, 0, 256},    // a few upward wraps
    {0.37f, 0.0f, 0.9f, 1, 256},      // a wrap every two or three samples
    {0.5f, 0.0f, 0.0f, 3, 256},       // the highest increment
    {-0.013f, 0.0f, 0.05f, 2, 255},   // downward wraps
    {0.021f, 0.0031f, 0.4f, 5, 256},  // with a phase offset
    {0.0f, -0.2f, 0.1f, 0, 256},      // the offset alone moves the phase
    {0.113f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 7, 256},   // NaN phase restarts from 0
    {0.0004f, 0.0f, 0.99999f, 0, 6},  // a short run that wraps in its first samples
    {0.0025f, 0.0f, 0.3f, 250, 256},  // a short rest at the end of a block
    {0.0031f, 0.0f, 1.25f, 0, 256},   // a start beyond the cycle (as a restart may leave it)
    {-0.0007f, 0.0f, -0.5f, 9, 256},  // ... and below it, downward
    {0.0f, 0.0f, 0.6f, 0, 256},       // a phase that stands still
};

}   // namespace

// The ring position a run starts at: far from the ring's end, and with the end of the ring
// (4096 entries) a few groups of four ahead, one sample ahead of the delayed levels, or reached.
const int kWarmups[] = {300, 4060, 4092, 4095};

TEST(SteadySaw, RunMatchesTheRecordSampleBySample)
{
    const float scale = -2.0f;
    int n = 0;
    for (const Case& c : kCases) {
        for (int warmup : kWarmups) {
            SCOPED_TRACE(testing::Message() << "case " << n << " ring at " << warmup);
            auto a = Record(c, warmup), b = Record(c, warmup);
            std::vector<float> ya(256, 7.0f), yb(256, 7.0f);
            for (int k = c.from; k < c.total; ++k) {
                SawStep(*a);
                ya[k] = scale * a->Output(a->m_fLevel);
            }
            SteadySawRun(*b, yb.data(), c.from, c.total, scale, [](MinBlepSync& o) { SawStep(o); });
            EXPECT_EQ(0, std::memcmp(ya.data(), yb.data(), ya.size() * sizeof(float)));
            ExpectSameRecord(*a, *b);
        }
        ++n;
    }
}

TEST(SteadySaw, PairMatchesEachRecordAlone)
{
    // Two records side by side wrap at different samples; each must come out as it would alone.
    for (size_t i = 0; i + 1 < sizeof kCases / sizeof kCases[0]; ++i) {
        for (int warmup : {200, 4080}) {
            const Case& c1 = kCases[i];
            const Case& c2 = kCases[i + 1];
            SCOPED_TRACE(testing::Message() << "cases " << i << " and " << i + 1 << " ring at " << warmup);
            const int from = c1.from > c2.from ? c1.from : c2.from;
            Case a1 = c1, a2 = c2;
            a1.from = a2.from = from;
            a1.total = a2.total = 256;
            auto ra = Record(a1, warmup), rb = Record(a2, warmup + 133);
            auto pa = Record(a1, warmup), pb = Record(a2, warmup + 133);
            std::vector<float> ya(256, 1.0f), yb(256, 1.0f), za(256, 1.0f), zb(256, 1.0f);
            for (int k = from; k < 256; ++k) {
                SawStep(*ra);
                ya[k] = 2.0f * ra->Output(ra->m_fLevel);
                SawStep(*rb);
                yb[k] = -2.0f * rb->Output(rb->m_fLevel);
            }
            bool wrapped[2];
            SteadySawPair(*pa, za.data(), 2.0f, *pb, zb.data(), -2.0f, from, 256,
                          [](MinBlepSync& o) { SawStep(o); }, wrapped);
            EXPECT_EQ(0, std::memcmp(ya.data(), za.data(), ya.size() * sizeof(float)));
            EXPECT_EQ(0, std::memcmp(yb.data(), zb.data(), yb.size() * sizeof(float)));
            ExpectSameRecord(*ra, *pa);
            ExpectSameRecord(*rb, *pb);
        }
    }
}
