// The host input measured from rendered blocks: level compensation, stream and channel mode
// selection, volume, constant-power pan, block length bounds and repeated blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Rig.h"
#include "TestSupport.h"
#include "modules/generators/Input.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Two stereo host streams of distinct sines (or constants), and an "Input" in a patch on the
// module harness.
class InputRig {
public:
    explicit InputRig(int outputChannels = 2, int frames = kBlockFrames)
        : m_iFrames(frames), m_Harness(new CInput), m_pPatch(m_Harness.Patch()),
          m_pInput(static_cast<CInput*>(m_Harness.Module()))
    {
        BuildTables();
        m_pInput->m_iChannels = outputChannels;
        for (int c = 0; c < 4; c++) {
            m_Host[c].resize((size_t)frames);
            for (int i = 0; i < frames; i++)
                m_Host[c][(size_t)i] = (float)(0.2 * (c + 1) * std::sin(2.0 * kPi * (300.0 + 170.0 * c) * i / 44100.0));
            m_pChannels[c] = m_Host[c].data();
        }
    }
    void Constant(int channel, float v)
    {
        for (float& x : m_Host[channel]) x = v;
    }
    CSignalBuffer* Render(int streams = 2, float level = 0.15f, bool handOver = true)
    {
        if (handOver) {
            EXPECT_TRUE(HandOverHostInput(m_pInput, m_pChannels, m_iFrames, streams, 1.0f));
        }
        m_pPatch->m_lBlock++;
        m_pInput->m_fVoiceContext[2] = level;
        return m_pInput->GetData(kBlockFrames);
    }

    int m_iFrames;
    testsupport::ModuleHarness m_Harness;   // owns the patch and the input
    CInstrument* m_pPatch;
    CInput* m_pInput;
    std::vector<float> m_Host[4];
    float* m_pChannels[4];
};

double MaxError(const float* out, const std::vector<float>& host, double scale, int n = kBlockFrames)
{
    double e = 0.0;
    for (int i = 0; i < n; i++) e = std::fmax(e, std::fabs((double)out[i] - scale * host[(size_t)i]));
    return e;
}

}   // namespace

TEST(Input, ParametersAsListed)
{
    CInput in;
    ASSERT_EQ(in.m_iParamCount, 5);
    const char* names[] = {"Out", "Stream", "Mode", "Volume", "Pan"};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(in.m_pParams[i]->m_pszName, names[i]);
    EXPECT_EQ(in.m_pMode->m_fMax, 3.0f);
    EXPECT_EQ(in.m_pVolume->m_fMin, -1.0f);
    EXPECT_EQ(in.m_iFlags & 0x43u, 0x43u);
    EXPECT_TRUE(in.m_bSource);
    EXPECT_STREQ(in.m_pszType, "Input");
    EXPECT_STREQ(CInput::kModeNames[3], "Mono L+R");
    EXPECT_STREQ(CInput::kStreamNames[1], "Stream 2");
    // Volume 1 at range index 2 shows 20 log10(16).
    in.m_pVolume->SetValue(1.0f);
    in.m_pVolume->m_iRangeIndex = 2;
    EXPECT_STREQ(in.m_pVolume->GetValueText(), "24.1dB");
}

// With the defaults the host signal leaves the patch's Output (level factor f) at its own level.
TEST(Input, DefaultsCompensateTheOutputLevel)
{
    for (float level : {0.15f, 0.25f, 1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "level factor " << level);
        InputRig rig;
        CSignalBuffer* o = rig.Render(2, level);
        ASSERT_EQ(o->m_iChannels, 2);
        // What the Output module then makes of it: the host signal itself.
        EXPECT_LT(MaxError(o->m_pLeft, rig.m_Host[0], 1.0 / level) * level, 1e-6);
        EXPECT_LT(MaxError(o->m_pRight, rig.m_Host[1], 1.0 / level) * level, 1e-6);
        EXPECT_FALSE(o->m_bSilent);
    }
}

TEST(Input, StreamAndModeSelection)
{
    struct Case {
        float stream, mode;
        int streams;
        float left, right;
    } cases[] = {
        {0, 0, 2, 0.1f, 0.2f}, {1, 0, 2, 0.3f, 0.4f},   {1, 0, 1, 0.1f, 0.2f},   // a missing stream falls back
        {0, 1, 2, 0.1f, 0.1f}, {0, 2, 2, 0.2f, 0.2f},   {1, 3, 2, 0.35f, 0.35f},
        {1, 2, 2, 0.4f, 0.4f}, {0, 3, 2, 0.15f, 0.15f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stream " << c.stream << " mode " << c.mode << " of " << c.streams);
        InputRig rig;
        for (int ch = 0; ch < 4; ch++) rig.Constant(ch, 0.1f * (float)(ch + 1));
        rig.m_pInput->m_pStream->SetValue(c.stream);
        rig.m_pInput->m_pMode->SetValue(c.mode);
        CSignalBuffer* o = rig.Render(c.streams, 1.0f);
        EXPECT_NEAR(o->m_pLeft[0], c.left, 1e-6);
        EXPECT_NEAR(o->m_pLeft[255], c.left, 1e-6);
        EXPECT_NEAR(o->m_pRight[255], c.right, 1e-6);
    }
}

TEST(Input, ConstantPowerPanOnStereoOnly)
{
    for (float pan : {-1.0f, -0.25f, 0.0f, 0.6f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "pan " << pan);
        int k = (int)(1024.0f * pan + 1024.0f);
        InputRig rig;
        rig.Constant(0, 0.5f);
        rig.Constant(1, 0.5f);
        rig.m_pInput->m_pPan->SetValue(pan);
        CSignalBuffer* o = rig.Render(1, 1.0f);
        double l = o->m_pLeft[100] / 0.5, r = o->m_pRight[100] / 0.5;
        EXPECT_NEAR(l, 1.4142137 * std::cos(2 * kPi * k / 8192), 1e-6);
        EXPECT_NEAR(r, 1.4142137 * std::sin(2 * kPi * k / 8192), 1e-6);
        EXPECT_NEAR(l * l + r * r, 2.0, 1e-5);

        InputRig mono(1);
        mono.Constant(0, 0.5f);
        mono.m_pInput->m_pPan->SetValue(pan);
        CSignalBuffer* m = mono.Render(1, 1.0f);
        EXPECT_EQ(m->m_iChannels, 1);
        EXPECT_NEAR(m->m_pLeft[100], 0.5, 1e-7);
    }
}

TEST(Input, Volume)
{
    struct Case {
        float volume;
        int rangeIndex;
        double gain;
    } cases[] = {{-1.0f, 0, 0.0}, {-0.5f, 0, 0.5}, {0.0f, 2, 1.0}, {0.5f, 0, 1.5}, {1.0f, 1, 4.0}, {1.0f, 2, 16.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " range " << c.rangeIndex);
        InputRig rig(1);
        rig.m_pInput->m_pVolume->SetValue(c.volume);
        rig.m_pInput->m_pVolume->m_iRangeIndex = c.rangeIndex;
        CSignalBuffer* o = rig.Render(2, 1.0f);
        EXPECT_LT(MaxError(o->m_pLeft, rig.m_Host[0], c.gain), 1e-6 * (1 + c.gain));
        EXPECT_EQ((bool)o->m_bSilent, c.gain == 0.0);
    }
}

// A Volume change glides: every block sets the ramp's 1024-step target again, so each block
// covers a quarter of the distance left, in equal steps within the block, until the rest is
// below 1e-4 and the ramp lands on the target.
TEST(Input, VolumeGlide)
{
    InputRig rig(1);
    rig.Constant(0, 1.0f);
    rig.Render(1, 1.0f);
    rig.m_pInput->m_pVolume->SetValue(0.5f);
    std::vector<float> out;
    for (int b = 0; b < 40; b++) {
        CSignalBuffer* o = rig.Render(1, 1.0f);
        out.insert(out.end(), o->m_pLeft, o->m_pLeft + kBlockFrames);
    }
    EXPECT_NEAR(out[0], 1.0 + 0.5 / 1024, 1e-6);
    EXPECT_NEAR(out[127], 1.0 + 0.5 * 128 / 1024, 1e-6);
    EXPECT_NEAR(out[255], 1.125, 1e-6);
    EXPECT_NEAR(out[511], 1.0 + 0.5 * (1 - 0.75 * 0.75), 1e-5);
    for (size_t i = 1; i < out.size(); i++) ASSERT_GE(out[i], out[i - 1]) << i;
    EXPECT_EQ(out.back(), 1.5f);
}

TEST(Input, MissingChannelSilencesTheBlock)
{
    for (float mode : {0.0f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        InputRig rig;
        rig.m_pInput->m_pMode->SetValue(mode);
        CSignalBuffer* o = rig.Render(1, 1.0f);
        EXPECT_GT(testsupport::Peak(o->m_pLeft, kBlockFrames), 0.1);
        rig.m_pChannels[1] = nullptr;   // no right channel in the chosen stream
        o = rig.Render(1, 1.0f);
        EXPECT_EQ(testsupport::Peak(o->m_pLeft, kBlockFrames), 0.0);
        EXPECT_TRUE(o->m_bSilent);
    }
}

// A hand-over of more than one block is cut to the block; nothing is written past it.
TEST(Input, LongHostBlocksAreCut)
{
    InputRig rig(2, 4096);
    CSignalBuffer* o = rig.Render(2, 1.0f);
    EXPECT_LT(MaxError(o->m_pLeft, rig.m_Host[0], 1.0), 1e-6);
    EXPECT_EQ(rig.m_pInput->m_pHostBuffer->m_iLength, kBlockFrames);
    // The module itself bounds a direct call too.
    rig.m_pInput->SetInput(rig.m_pChannels, 100000, 2, 1.0f);
    EXPECT_EQ(rig.m_pInput->m_pHostBuffer->m_iLength, kBlockFrames);
    // Modules that do not take host audio are left alone.
    CTestSource other(1.0f, 1.0f, 1);
    EXPECT_FALSE(HandOverHostInput(&other, rig.m_pChannels, 4096, 2, 1.0f));
}

TEST(Input, RepeatsTheLastBlockAndStartsSilent)
{
    InputRig rig;
    CSignalBuffer* o = rig.Render(2, 1.0f, false);
    EXPECT_EQ(testsupport::Peak(o->m_pLeft, kBlockFrames), 0.0);
    EXPECT_TRUE(o->m_bSilent);
    rig.Render(2, 1.0f);
    o = rig.Render(2, 1.0f, false);
    EXPECT_LT(MaxError(o->m_pLeft, rig.m_Host[0], 1.0), 1e-6);
}

// A level factor that is not a positive number never divides the signal into infinity.
TEST(Input, ZeroLevelFactorStaysFinite)
{
    InputRig rig;
    CSignalBuffer* o = rig.Render(2, 0.0f);
    EXPECT_FALSE(o->m_bBroken);
    EXPECT_LT(MaxError(o->m_pLeft, rig.m_Host[0], 1.0), 1e-6);
}
