// The smoothers' coefficients are worked out once and kept for the rate and frequency they were
// worked out for. A render through a change of either must give the very bits of a render
// that works the coefficient out afresh at that block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "HostTiming.h"
#include "ModuleHarness.h"
#include "ValueMemo.h"
#include "modules/modulators/Decay.h"
#include "modules/modulators/Envelope.h"

using testsupport::ModuleHarness;

namespace {

uint32_t MemoBits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST(ValueMemo, WorksTheValueOutAgainWhenEitherArgumentsBitsChange)
{
    KValueMemo memo;
    int worked = 0;
    auto get = [&](float x, int y) {
        return memo.Get(x, y, [&] {
            worked++;
            return x * 2.0f + (float)y;
        });
    };
    EXPECT_EQ(get(1.0f, 3), 5.0f);
    EXPECT_EQ(get(1.0f, 3), 5.0f);
    EXPECT_EQ(worked, 1);
    EXPECT_EQ(get(1.0f, 4), 6.0f);   // the second argument
    EXPECT_EQ(get(1.5f, 4), 7.0f);   // the first
    EXPECT_EQ(worked, 3);
    EXPECT_EQ(MemoBits(get(-0.0f, 0)), MemoBits(0.0f));   // a zero of the other sign is another argument
    EXPECT_EQ(MemoBits(get(0.0f, 0)), MemoBits(0.0f));
    EXPECT_EQ(worked, 5);
}

struct RateCase {
    const char* what;
    std::function<CMachine*()> make;
    // Clears the module's kept coefficient, as a module that never worked it out.
    std::function<void(CMachine*)> forget;
    // The change at the block (a rate of 0 leaves the rate as it is).
    int rate;
    const char* option;   // a parameter whose second option (the smoothing choice) moves, or null
    int optionIndex;
};

TEST(ValueMemo, SmoothersFollowARateOrFrequencyChangeBitForBit)
{
    const RateCase cases[] = {
        {"Decay, rate", [] { return static_cast<CMachine*>(new CDecay); },
         [](CMachine* m) { static_cast<CDecay*>(m)->m_Smoothing = KValueMemo{}; }, 96000, nullptr, 0},
        {"ADSR, rate", [] { return static_cast<CMachine*>(new CEnvelope); },
         [](CMachine* m) { static_cast<CEnvelope*>(m)->m_Keep = KValueMemo{}; }, 22050, nullptr, 0},
        {"ADSR, smoothing choice", [] { return static_cast<CMachine*>(new CEnvelope); },
         [](CMachine* m) { static_cast<CEnvelope*>(m)->m_Keep = KValueMemo{}; }, 0, "A", 3},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // 0: the change, the kept coefficient; 1: the change, worked out afresh; 2: no change.
        std::vector<float> out[3];
        for (int run = 0; run < 3; run++) {
            const bool change = run < 2, fresh = run == 1;
            const int saved = g_iSampleRate2, savedRate = g_iSampleRate;
            {
                ModuleHarness h(c.make());
                h.NoteOn(300, 60, 100);
                h.NoteOff(700, 60);
                h.Render(4);
                if (change && c.rate) g_iSampleRate2 = g_iSampleRate = c.rate;
                if (change && c.option) {
                    ASSERT_TRUE(h.SetSecondOption(c.option, c.optionIndex));
                }
                if (fresh) c.forget(h.Module());
                h.NoteOn(1024, 64, 90);   // the start of the block after the change
                h.NoteOff(1300, 64);
                h.Render(4);
                out[run] = h.Left();
            }
            g_iSampleRate2 = saved;
            g_iSampleRate = savedRate;
        }
        ASSERT_EQ(out[0].size(), out[1].size());
        ASSERT_EQ(out[0].size(), 8u * 256u);
        EXPECT_EQ(0, std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(float)));
        // The change shows: the blocks after it differ from a render without it.
        ASSERT_EQ(out[2].size(), out[0].size());
        EXPECT_EQ(0, std::memcmp(out[0].data(), out[2].data(), 1024 * sizeof(float)));
        EXPECT_NE(0, std::memcmp(out[0].data() + 1024, out[2].data() + 1024, (out[0].size() - 1024) * sizeof(float)));
    }
}

}   // namespace
