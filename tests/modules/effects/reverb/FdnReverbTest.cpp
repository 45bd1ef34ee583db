// The feedback-delay-network engine on its own: line lengths, output signs, rotation, the decay
// time floor, the output stage's pan and pre-delay, and lines in lent memory sounding exactly
// as lines in memory of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Tables.h"
#include "modules/effects/FdnReverb.h"

namespace {

// An engine of the "Hall" network (mode 0, 8 lines) set up as the module sets it, built once.
std::unique_ptr<AFdnReverb> Hall(float rate, float decay = 2.0f, int mode = 0, int lines = 8)
{
    std::unique_ptr<AFdnReverb> e(new AFdnReverb(mode, lines, lines, 6, 6, 2.0f, 2.0f));
    e->SetSampleRate(rate);
    e->SetEarly(1.0f);
    e->SetRoomSize(1.0f);
    e->SetWet(1.0f);
    e->SetDry(0.0f);
    e->SetPan(0.0f);
    e->Update(decay);
    return e;
}

// n samples of the engine's left and right output for the input x (no input filters).
void RunEngine(AFdnReverb& e, const std::vector<float>& x, std::vector<float>* left, std::vector<float>* right)
{
    for (float v : x) {
        float l, r;
        e.RenderSample(v, &l, &r);
        e.ApplyOutputStage(&l, &r, v, v, false);
        left->push_back(l);
        right->push_back(r);
    }
}

}   // namespace

TEST(FdnReverb, LineLengthsArePrimesNearTheScaledBaseLengths)
{
    const struct {
        int mode, lines;
        float rate;
        std::vector<int> primes;
    } cases[] = {
        {0, 8, 44100.0f, {601, 691, 773, 839, 919, 997, 1061, 1129}},
        {0, 8, 48000.0f, {659, 757, 853, 919, 1009, 1087, 1163, 1229}},
        {2, 8, 44100.0f, {503, 541, 701, 751, 809, 853, 907, 953}},
        {4, 8, 44100.0f, {101, 211, 307, 401, 503, 601, 701, 809}},
        {9, 12, 44100.0f, {601, 691, 773, 839, 919, 997, 1061, 1093, 1129, 1151, 1171, 1187}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        AFdnReverb e(c.mode, c.lines, c.lines, 6, 6, 2.0f, 2.0f);
        int primes[AFdnReverb::kMaxLines];
        e.ComputePrimeLengths(c.rate, primes);
        EXPECT_EQ(std::vector<int>(primes, primes + c.lines), c.primes);
    }
    // 654 is even: 655 = 5 x 131 and 657 = 9 x 73 are passed over.
    EXPECT_EQ(AFdnReverb::SearchPrime(654), 659);
    EXPECT_EQ(AFdnReverb::SearchPrime(7), 7);   // below 9: taken at once
}

TEST(FdnReverb, OutputSignsRotationAndEarlySets)
{
    std::unique_ptr<AFdnReverb> e = Hall(44100.0f, 2.0f, 8, 16);
    const float l[] = {1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1};
    const float r[] = {1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(e->m_fSignLeft[i], l[i]) << i;
        EXPECT_EQ(e->m_fSignRight[i], r[i]) << i;
    }
    // Mode 2 feeds line j - 2, every other mode line j - 1.
    AFdnReverb two(2, 8, 8, 6, 6, 1.0f, 1.0f), zero(0, 8, 8, 6, 6, 1.0f, 1.0f);
    EXPECT_EQ(two.FeedTarget(0), 6);
    EXPECT_EQ(two.FeedTarget(5), 3);
    EXPECT_EQ(zero.FeedTarget(0), 7);
    EXPECT_EQ(zero.FeedTarget(5), 4);
    const int sets[][2] = {{0, 1}, {7, 1}, {42, 1}, {1, 4}, {2, 5}, {3, 6}, {4, 5}, {5, 3}, {9, 3}, {6, 2}, {8, 2}};
    for (const auto& s : sets) EXPECT_EQ(AFdnReverb::EarlySet(s[0]), s[1]) << s[0];
    // Set 1 at 44.1 kHz: the first left tap 12.24 - 11 ms later.
    EXPECT_EQ(e->m_iTaps, 8);   // mode 8: set 2
    std::unique_ptr<AFdnReverb> hall = Hall(44100.0f);
    EXPECT_EQ(hall->m_iTaps, 17);
    EXPECT_EQ(hall->m_lTapLeft[0], 54);
    EXPECT_FLOAT_EQ(hall->m_fTapGainRight[0], -1.0f);
}

// T below half a second counts as half a second; the line gains follow 10^(-3 L / (T rate)) and
// never fall below 0.0001; full damping turns each line into a one-pole lowpass below 1.
TEST(FdnReverb, LineGainsFollowTheDecayTime)
{
    std::unique_ptr<AFdnReverb> shortest = Hall(44100.0f, 0.1f);
    std::unique_ptr<AFdnReverb> half = Hall(44100.0f, 0.5f);
    EXPECT_EQ(shortest->m_fDecay, 0.5f);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(shortest->m_fGain[i], half->m_fGain[i]);
        EXPECT_NEAR(half->m_fGain[i], std::pow(10.0, -3.0 * half->m_iPrime[i] / (0.5 * 44100.0)), 1e-6);
        EXPECT_EQ(half->m_fPole[i], 0.0f);   // c = 1: undamped
    }
    std::unique_ptr<AFdnReverb> nan = Hall(44100.0f, std::nanf(""));
    EXPECT_EQ(nan->m_fDecay, 0.5f);
    // Damping control 0 at T 0.5 s: poles inside the unit circle.
    std::unique_ptr<AFdnReverb> damped = Hall(44100.0f, 0.5f);
    for (float c : {0.0f, -5.0f, -0.42857143f, std::nanf("")}) {
        damped->SetDamping(c, 0.0f);
        damped->Update(0.5f);
        for (int i = 0; i < 8; i++) {
            EXPECT_TRUE(std::isfinite(damped->m_fPole[i])) << c;
            EXPECT_GE(damped->m_fPole[i], 0.0f) << c;
            EXPECT_LT(damped->m_fPole[i], 1.0f) << c;
        }
    }
}

// The pan law's ends and the pre-delay, measured on the output stage: an impulse through the
// stage with pan -1 comes out at 0.25 x 1.4142137 on the left only; "Pre" 1 delays it by the
// full half second.
TEST(FdnReverb, OutputStagePanAndPredelay)
{
    g_LookupTables.Build();
    const struct {
        float pan, predelay;
        float left, right;
        int frame;
    } cases[] = {
        {-1.0f, 0.0f, 0.25f * 1.4142137f, 0.0f, 0},
        {1.0f, 0.0f, 0.0f, 0.25f * 1.4142137f, 0},
        {0.0f, 0.5f, 0.25f, 0.25f, 11025},
        {0.0f, 1.0f, 0.25f, 0.25f, 22050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pan + 10.0f * c.predelay);
        std::unique_ptr<AFdnReverb> e = Hall(44100.0f);
        e->SetPan(c.pan);
        e->SetPredelay(c.predelay);
        e->Update(2.0f);
        float hitL = 0.0f, hitR = 0.0f;
        int at = -1;
        for (int i = 0; i < 23000; i++) {
            float l = i == 0 ? 1.0f : 0.0f, r = l;
            e->ApplyOutputStage(&l, &r, 0.0f, 0.0f, false);
            if (at < 0 && (l != 0.0f || r != 0.0f)) {
                at = i;
                hitL = l;
                hitR = r;
            }
        }
        EXPECT_EQ(at, c.frame);
        EXPECT_NEAR(hitL, c.left, 1e-6);
        EXPECT_NEAR(hitR, c.right, 1e-6);
    }
}

// The same engine in lent memory and in memory of its own gives the same samples, also across a
// rebuild; lent memory too small leaves lines silent rather than writing past it.
TEST(FdnReverb, LentMemorySoundsLikeOwnMemory)
{
    std::vector<float> noise(20000);
    uint32_t seed = 7;
    for (float& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        v = (float)((seed >> 8) * (1.0 / 16777216.0) - 0.5);
    }
    std::unique_ptr<AFdnReverb> own = Hall(48000.0f);
    std::unique_ptr<AFdnReverb> lent(new AFdnReverb(0, 8, 8, 6, 6, 2.0f, 2.0f));
    const int64_t floats = lent->StorageFloats(48000.0f);
    std::vector<float> memory((size_t)floats + 64, 123.0f);
    lent->LendStorage(memory.data(), floats);
    lent->SetSampleRate(48000.0f);
    lent->SetEarly(1.0f);
    lent->SetRoomSize(1.0f);
    lent->SetWet(1.0f);
    lent->SetDry(0.0f);
    lent->Update(2.0f);
    std::vector<float> aL, aR, bL, bR;
    RunEngine(*own, noise, &aL, &aR);
    RunEngine(*lent, noise, &bL, &bR);
    own->SetModulation(false);
    lent->SetModulation(false);
    own->Update(3.0f);
    lent->Update(3.0f);
    RunEngine(*own, noise, &aL, &aR);
    RunEngine(*lent, noise, &bL, &bR);
    ASSERT_EQ(aL.size(), bL.size());
    for (size_t i = 0; i < aL.size(); i++) {
        ASSERT_EQ(aL[i], bL[i]) << i;
        ASSERT_EQ(aR[i], bR[i]) << i;
    }
    for (size_t i = (size_t)floats; i < memory.size(); i++) ASSERT_EQ(memory[i], 123.0f);

    std::vector<float> small(1000, 0.0f);
    std::unique_ptr<AFdnReverb> cramped(new AFdnReverb(0, 8, 8, 6, 6, 2.0f, 2.0f));
    cramped->LendStorage(small.data(), 1000);
    cramped->SetSampleRate(48000.0f);
    cramped->Update(2.0f);
    std::vector<float> cL, cR;
    RunEngine(*cramped, noise, &cL, &cR);
    for (size_t i = 0; i < cL.size(); i++) ASSERT_TRUE(std::isfinite(cL[i]) && std::isfinite(cR[i]));
}
