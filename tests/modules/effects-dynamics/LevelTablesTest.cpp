// The decibel conversions of the dynamics effects through the engine's level tables, with and
// without the tables built, against the exact functions; the ends of both tables; the soft
// knee's gain at and around its corners.
#include <gtest/gtest.h>

#include <cmath>

#include "Tables.h"
#include "modules/effects-dynamics/DynamicsUtil.h"

namespace {

class LevelTables : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        m_bWasBuilt = g_LookupTables.IsBuilt();
        if (GetParam() && !m_bWasBuilt) {
            ASSERT_TRUE(g_LookupTables.Build());
        }
        if (!GetParam() && m_bWasBuilt) g_LookupTables.Free();
    }
    void TearDown() override
    {
        if (m_bWasBuilt && !g_LookupTables.IsBuilt()) g_LookupTables.Build();
        if (!m_bWasBuilt && g_LookupTables.IsBuilt()) g_LookupTables.Free();
    }
    bool m_bWasBuilt = false;
};

TEST_P(LevelTables, LevelToDbFollowsTheLogarithm)
{
    for (double level : {0.02, 0.05, 0.1, 0.3162, 0.5, 0.7071, 1.0, 2.0, 8.9}) {
        const double exact = 20.0 * std::log10(level);
        EXPECT_NEAR(dynamics::LevelToDb(float(level)), exact, level < 0.03 ? 0.2 : (level < 0.1 ? 0.04 : 0.02))
            << level;
    }
    EXPECT_NEAR(dynamics::LevelToDb(0.0f), -46.0f + 0.0f, 0.01);   // the line's start
    EXPECT_NEAR(dynamics::LevelToDb(20.0f), 20.0 * std::log10(1023.0 * 9.0 / 1024.0), 1e-3);
}

TEST_P(LevelTables, DbToLevelFollowsThePower)
{
    for (double db : {-59.0, -40.0, -20.0, -6.0, -0.5, 0.0, 6.0, 20.0}) {
        const double exact = std::pow(10.0, db / 20.0);
        EXPECT_NEAR(dynamics::DbToLevel(float(db)) / exact, 1.0, 2e-4) << db;
    }
    // Silence from position 1 down (about -59.92 dB); the top entry from position 1022 up.
    EXPECT_EQ(dynamics::DbToLevel(-59.92f), 0.0f);
    EXPECT_EQ(dynamics::DbToLevel(-60.0f), 0.0f);
    EXPECT_EQ(dynamics::DbToLevel(-1000.0f), 0.0f);
    EXPECT_EQ(dynamics::DbToLevel(std::nanf("")), 0.0f);
    EXPECT_GT(dynamics::DbToLevel(-59.9f), 0.0f);
    EXPECT_NEAR(dynamics::DbToLevel(100.0f), std::pow(10.0, 0.004101563 * 1022 - 3.0), 1e-3);
    EXPECT_EQ(dynamics::DbToLevel(1e30f), dynamics::DbToLevel(100.0f));
}

INSTANTIATE_TEST_SUITE_P(Built, LevelTables, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? std::string("Built") : std::string("Computed"); });

TEST(SoftKnee, CornersAndCache)
{
    dynamics::SoftKnee k;
    k.m_fCachedEnvelope = 100.0f;
    k.Set(0.33333334f, 0.6f, 0.2f);   // T -20 dB, K 6.2 dB
    EXPECT_NEAR(k.m_fThreshold, -20.0f, 1e-5);
    EXPECT_NEAR(k.m_fKnee, 6.2f, 1e-5);
    EXPECT_EQ(k.Gain(k.m_fLowerLevel), 1.0f);
    EXPECT_EQ(k.Gain(k.m_fLowerLevel * 0.5f), 1.0f);
    // At the upper corner the knee's parabola and the line above meet.
    const float upper = k.Gain(k.m_fUpperLevel);
    const float inside = k.Gain(k.m_fUpperLevel * 0.9999f);
    EXPECT_NEAR(upper, inside, 1e-3);
    EXPECT_NEAR(20.0 * std::log10(upper), k.m_fSlope * -6.2, 0.02);
    // An envelope equal to the last one costs nothing and gives the same gain.
    const float again = k.Gain(k.m_fUpperLevel * 0.9999f);
    EXPECT_EQ(again, inside);
}

}   // namespace
