// The "EQ31" module measured as sound: flat at 0 dB with its default bars, each band's gain
// at its centre against its bar in both modes and several ranges, "Scale", "BW", "Gain" and
// "Amount", the curve presets, stereo, sample rates, voice clones and the saved form
// (round trip, old versions, damaged bar blocks).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../comb_formant/PlainFilterRig.h"
#include "Storage.h"
#include "modules/filters/BigEQ.h"

using namespace plainrig;

namespace {

const double kFullSums[31] = {0.72525, 0.53381, 0.52849, 0.44237, 0.45914, 0.47203, 0.47754, 0.47885,
                              0.47367, 0.47553, 0.47559, 0.47534, 0.47557, 0.47554, 0.47534, 0.47524,
                              0.47515, 0.47485, 0.47448, 0.47389, 0.47297, 0.47153, 0.46927, 0.46572,
                              0.46007, 0.45104, 0.43643, 0.41176, 0.37080, 0.24818, 0.85679};

CBigEQ* Eq(ModuleHarness*& h, int rate = 44100)
{
    CBigEQ* m = new CBigEQ;
    h = new ModuleHarness(m, rate);
    return m;
}

// The module's gain in dB for a sine at hz.
double GainDb(ModuleHarness& h, double hz, int settle = 8, int measure = 16)
{
    return testsupport::ToDb(h.GainAt(hz, settle, measure));
}

double CentreHz(int range, int band)
{
    return BandCentre(g_BandRanges[range].fLow, g_BandRanges[range].fBandwidth, band);
}

}   // namespace

TEST(BigEQModule, ParametersAndBars)
{
    std::unique_ptr<CBigEQ> m(new CBigEQ);
    ExpectParams(*m,
                 {
                     {"Out", "Out", 0x31, 0, 1, 1},
                     {"presets", "presets", 0x4, 0, 2, 0},
                     {"Gain", "Gain", 0x11, 0, 2, 1},
                     {"Amount", "Amount", 0x11, 0, 1, 1},
                     {"Range", "Range", 0x8, 0, 3, 0},
                     {"Scale", "Scale", 0x1, 0, 2, 1},
                     {"BW", "Bandwidth", 0x1, 0, 2, 1},
                     {"Mode", "Mode", 0x208, 0, 4, 1},
                 });
    EXPECT_STREQ(m->m_pszType, "EQ31");
    EXPECT_STREQ(m->m_pszCaption, "BigEQ");
    EXPECT_TRUE(m->m_iFlags & kMachineStereoChoice);
    ASSERT_EQ(m->m_Bars.m_iCount, 31);
    for (int i = 0; i < 31; i++) {
        EXPECT_EQ(m->m_Bars.m_pValuesA[i], 0.5f);
        EXPECT_EQ(m->m_Bars.m_pValuesB[i], 0.5f);
    }
}

TEST(BigEQModuleSound, FlatAtZeroDecibels)
{
    ModuleHarness* h;
    Eq(h);
    std::unique_ptr<ModuleHarness> own(h);
    for (double hz : {30.0, 200.0, 1000.0, 5000.0, 15000.0}) EXPECT_NEAR(GainDb(*h, hz), 0.0, 0.01) << hz;
    CBigEQ* m = static_cast<CBigEQ*>(h->Module());
    for (int i = 0; i < 31; i++) EXPECT_EQ(m->m_Bank.Section[0][i].bBypass, 1);
}

// A lone bar moved: the gain at its band's centre is bar level x mode's dB x the range's
// column sum. Bar 1.0 is level +1, 0.0 is -1, 0.75 is +0.5.
TEST(BigEQModuleSound, EachBandsGainAtItsCentreFollowsItsBar)
{
    struct Row {
        int range, band;
        float bar, mode;
        double dB;   // expected, 0 to take it from the "Full" sums
    } rows[] = {
        {0, 3, 1.0f, 1, 0},
        {0, 4, 0.0f, 1, 0},
        {0, 10, 0.75f, 1, 0},
        {0, 15, 1.0f, 1, 11.41},
        {0, 15, 1.0f, 0, 5.70},
        {0, 20, 0.25f, 0, 0},
        {0, 26, 1.0f, 1, 0},
        {1, 12, 1.0f, 1, 24.0 * 0.44857},
        {2, 8, 0.0f, 1, -24.0 * 0.45142},
        {3, 5, 1.0f, 0, 12.0 * 0.45000},
    };
    for (const Row& r : rows) {
        ModuleHarness* h;
        CBigEQ* m = Eq(h);
        std::unique_ptr<ModuleHarness> own(h);
        h->Set("Range", (float)r.range);
        h->Set("Mode", r.mode);
        m->m_Bars.m_pValuesA[r.band] = r.bar;
        const double scale = r.mode == 0.0f ? 12.0 : 24.0;
        const double want = r.dB != 0.0 ? r.dB : (2.0 * r.bar - 1.0) * scale * kFullSums[r.band];
        EXPECT_NEAR(GainDb(*h, CentreHz(r.range, r.band), 20, 32), want, 0.15)
            << "range " << r.range << " band " << r.band << " bar " << r.bar;
    }
}

TEST(BigEQModuleSound, ScaleAndBandwidthShapeEveryBar)
{
    const double hz = CentreHz(0, 15);
    auto gainAt = [&](float bar, float scale, float bw, double at, int settle = 20) {
        ModuleHarness* h;
        CBigEQ* m = Eq(h);
        std::unique_ptr<ModuleHarness> own(h);
        h->Set("Scale", scale);
        h->Set("BW", bw);
        m->m_Bars.m_pValuesA[15] = bar;
        return GainDb(*h, at, settle, 32);
    };
    EXPECT_NEAR(gainAt(1.0f, 0.0f, 1.0f, hz), 0.0, 0.01);   // "Scale" 0: flat
    EXPECT_NEAR(gainAt(0.625f, 2.0f, 1.0f, hz), gainAt(0.75f, 1.0f, 1.0f, hz), 0.02);   // doubled deviation
    EXPECT_NEAR(gainAt(0.9f, 2.0f, 1.0f, hz), gainAt(1.0f, 1.0f, 1.0f, hz), 0.02);   // clamped at full
    // A wider band lifts a neighbouring frequency further; the centre stays.
    const double side = hz * 1.5;
    EXPECT_GT(gainAt(1.0f, 1.0f, 2.0f, side), gainAt(1.0f, 1.0f, 1.0f, side) + 1.0);
    EXPECT_NEAR(gainAt(1.0f, 1.0f, 2.0f, hz), 11.41, 0.15);
    // "BW" 0 keeps the narrowest width (0.02): a few hertz wide, slow to settle, still the
    // centre gain; half a band away it is flat.
    EXPECT_NEAR(gainAt(1.0f, 1.0f, 0.0f, hz, 200), 11.41, 0.15);
    EXPECT_NEAR(gainAt(1.0f, 1.0f, 0.0f, hz * 1.12, 200), 0.0, 0.2);
}

TEST(BigEQModuleSound, GainAndAmount)
{
    ModuleHarness* h;
    CBigEQ* m = Eq(h);
    std::unique_ptr<ModuleHarness> own(h);
    h->Set("Gain", 0.5f);   // 12 x 0.5 - 12 = -6 dB
    EXPECT_NEAR(GainDb(*h, 1000.0), -6.0, 0.02);
    h->Set("Gain", 2.0f);
    EXPECT_NEAR(GainDb(*h, 1000.0), 12.0, 0.02);
    // "Amount" 0 gives the dry input whatever the bars and the gain.
    h->Set("Amount", 0.0f);
    m->m_Bars.m_pValuesA[15] = 1.0f;
    EXPECT_NEAR(GainDb(*h, CentreHz(0, 15)), 0.0, 0.02);
    // Half wet: the magnitude of 0.5 + 0.5 x (gain x band) at the band's centre (in phase there).
    h->Set("Gain", 1.0f);
    h->Set("Amount", 0.5f);
    const double band = std::pow(10.0, 11.41 / 20.0);
    EXPECT_NEAR(GainDb(*h, CentreHz(0, 15), 20, 32), 20.0 * std::log10(0.5 + 0.5 * band), 0.15);
}

TEST(BigEQModule, CurvePresets)
{
    std::unique_ptr<CBigEQ> m(new CBigEQ);
    m->m_Bars.m_pValuesB[3] = 0.9f;
    m->ApplyCurvePreset(1);   // "Lowpass"
    EXPECT_EQ(m->m_pPresets->m_fValue, 1.0f);
    EXPECT_NEAR(m->m_Bars.m_pValuesA[0], 0.375 + 0.125 * std::cos(M_PI / 31.0), 1e-6);
    EXPECT_NEAR(m->m_Bars.m_pValuesA[30], 0.25, 1e-6);
    EXPECT_EQ(m->m_Bars.m_pValuesB[3], 0.5f);
    m->ApplyCurvePreset(5);   // "Midboost": highest in the middle
    EXPECT_NEAR(m->m_Bars.m_pValuesA[14], 0.625 - 0.125 * std::cos(2.0 * M_PI * 15.0 / 31.0), 1e-6);
    EXPECT_GT(m->m_Bars.m_pValuesA[15], m->m_Bars.m_pValuesA[0]);
    m->ApplyCurvePreset(9);   // unknown numbers reset
    for (int i = 0; i < 31; i++) EXPECT_EQ(m->m_Bars.m_pValuesA[i], 0.5f);

    // "Lowpass" in "24dB" mode: band 30's level is -0.5, -12 dB before compensation; the
    // bottom stays near flat and the top is cut.
    ModuleHarness* h;
    CBigEQ* e = Eq(h);
    std::unique_ptr<ModuleHarness> own(h);
    e->ApplyCurvePreset(1);
    const double low = GainDb(*h, 100.0, 20, 32), high = GainDb(*h, 12000.0, 20, 32);
    EXPECT_NEAR(e->m_Bank.Level[30].m_fValue, -0.5f, 1e-6);
    EXPECT_NEAR(e->m_Bank.LevelDb[30], -12.0f, 1e-5);
    EXPECT_GT(low, -3.0);
    EXPECT_LT(high, low - 3.0);
}

TEST(BigEQModuleSound, StereoRunsBothChannels)
{
    ModuleHarness* h;
    CBigEQ* m = Eq(h);
    std::unique_ptr<ModuleHarness> own(h);
    m->m_iChannels = 2;
    m->m_Bars.m_pValuesA[15] = 0.0f;
    const double hz = CentreHz(0, 15);
    h->SetInput(Signal::Sine(hz, 0.5f), Signal::Sine(hz, 0.25f));
    h->Render(40);
    const size_t from = 20 * 256, to = h->Frames();
    const double cut = std::pow(10.0, -11.41 / 20.0);
    EXPECT_NEAR(testsupport::ToneOf(h->Left(), from, to, hz, 44100.0), 0.5 * cut, 0.5 * cut * 0.03);
    EXPECT_NEAR(testsupport::ToneOf(h->Right(), from, to, hz, 44100.0), 0.25 * cut, 0.25 * cut * 0.03);
}

// Every bar at its extreme, narrowest and widest, at low and high sample rates and all ranges.
TEST(BigEQModuleSound, StableAtExtremeSettingsAndSampleRates)
{
    for (int rate : {8000, 22050, 44100, 192000})
        for (int range = 0; range < 4; range++)
            for (float bw : {0.0f, 2.0f}) {
                ModuleHarness* h;
                CBigEQ* m = Eq(h, rate);
                std::unique_ptr<ModuleHarness> own(h);
                h->Set("Range", (float)range);
                h->Set("BW", bw);
                h->Set("Scale", 2.0f);
                h->Set("Gain", 2.0f);
                for (int i = 0; i < 31; i++) {
                    m->m_Bars.m_pValuesA[i] = (i % 2) ? 1.0f : 0.0f;
                    m->m_Bars.m_pValuesB[i] = 1.0f;
                }
                h->SetInput(Signal::Noise(1.0f));
                h->Render(40);
                ASSERT_TRUE(AllFinite(h->Left())) << rate << " " << range;
                EXPECT_LT(testsupport::PeakOf(h->Left(), 0, h->Frames()), 3000.0) << rate << " " << range;
                EXPECT_EQ(h->NullBlocks(), 0);
            }
}

TEST(BigEQModule, SaveLoadRoundTrip)
{
    CBigEQ a;
    a.ApplyCurvePreset(4);
    a.m_Bars.m_pValuesB[7] = 0.8f;
    a.m_pRange->SetValue(2.0f);
    a.m_pMode->SetValue(0.0f);
    a.m_pGain->SetValue(1.25f);
    CStorage s;
    a.Save(&s);
    // Version, parameters, then 4-byte length 248 and the 31 level/width pairs.
    int version;
    std::memcpy(&version, s.m_pBuffer, 4);
    EXPECT_EQ(version, 2);
    const uint64_t size = s.m_nPos;
    int length;
    std::memcpy(&length, s.m_pBuffer + size - 252, 4);
    EXPECT_EQ(length, 248);
    float lastWidth;
    std::memcpy(&lastWidth, s.m_pBuffer + size - 4, 4);
    EXPECT_EQ(lastWidth, 0.5f);

    s.Rewind();
    CBigEQ b;
    b.Load(&s);
    EXPECT_FALSE(s.m_bError);
    for (int i = 0; i < 31; i++) {
        EXPECT_EQ(b.m_Bars.m_pValuesA[i], a.m_Bars.m_pValuesA[i]);
        EXPECT_EQ(b.m_Bars.m_pValuesB[i], a.m_Bars.m_pValuesB[i]);
    }
    EXPECT_EQ(b.m_pRange->m_fValue, 2.0f);
    EXPECT_EQ(b.m_pMode->m_fValue, 0.0f);
    EXPECT_EQ(b.m_pGain->m_fValue, 1.25f);
    EXPECT_EQ(b.m_pPresets->m_fValue, 4.0f);
    CStorage again;
    b.Save(&again);
    ASSERT_EQ(again.m_nPos, size);
    EXPECT_EQ(std::memcmp(again.m_pBuffer, s.m_pBuffer, (size_t)size), 0);
}

namespace {
// A saved image of a module with bar 0 at 0.9, with the version word and the bar block's
// length replaced, and (when given) bar 1's level replaced.
std::vector<unsigned char> Image(int version, int length, const float* bar1 = nullptr)
{
    CBigEQ src;
    src.m_Bars.m_pValuesA[0] = 0.9f;
    src.m_pGain->SetValue(1.5f);
    CStorage s;
    src.Save(&s);
    std::vector<unsigned char> bytes(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
    std::memcpy(bytes.data(), &version, 4);
    std::memcpy(bytes.data() + bytes.size() - 252, &length, 4);
    if (bar1) std::memcpy(bytes.data() + bytes.size() - 248 + 8, bar1, 4);
    return bytes;
}

void LoadInto(CBigEQ& m, const std::vector<unsigned char>& bytes)
{
    CStorage s;
    s.SetBuffer(bytes.data(), (unsigned)bytes.size());
    m.Load(&s);
}
}   // namespace

TEST(BigEQModule, OldVersionsAndDamagedBarsKeepTheSettings)
{
    {   // version 1: nothing is read, every setting stays
        CBigEQ m;
        m.m_Bars.m_pValuesA[0] = 0.2f;
        LoadInto(m, Image(1, 248));
        EXPECT_EQ(m.m_Bars.m_pValuesA[0], 0.2f);
        EXPECT_EQ(m.m_pGain->m_fValue, 1.0f);
    }
    for (int length : {0, 124, 247, 249, 4096, -1}) {   // a bar block of any other length
        CBigEQ m;
        m.m_Bars.m_pValuesA[0] = 0.2f;
        LoadInto(m, Image(2, length));
        EXPECT_EQ(m.m_Bars.m_pValuesA[0], 0.2f) << length;
        EXPECT_EQ(m.m_pGain->m_fValue, 1.5f) << length;   // the parameters before it are read
    }
    // Stored bars that are not numbers become flat; others are bounded to 0 ... 1.
    for (float bad : {NAN, INFINITY, 7.0f, -3.0f}) {
        CBigEQ m;
        LoadInto(m, Image(2, 248, &bad));
        EXPECT_EQ(m.m_Bars.m_pValuesA[0], 0.9f);
        const float want = std::isfinite(bad) ? (bad > 1.0f ? 1.0f : 0.0f) : 0.5f;
        EXPECT_EQ(m.m_Bars.m_pValuesA[1], want) << bad;
    }
    // Truncated images never read past their end.
    const std::vector<unsigned char> full = Image(2, 248);
    for (size_t cut : {(size_t)2, (size_t)20, full.size() - 100, full.size() - 1}) {
        CBigEQ m;
        LoadInto(m, std::vector<unsigned char>(full.begin(), full.begin() + (long)cut));
        for (int i = 0; i < 31; i++) ASSERT_TRUE(m.m_Bars.m_pValuesA[i] >= 0.0f && m.m_Bars.m_pValuesA[i] <= 1.0f);
    }
}

TEST(BigEQModule, VoiceClonesFollowTheMastersBars)
{
    ModuleHarness* h;
    CBigEQ* master = Eq(h);
    std::unique_ptr<ModuleHarness> own(h);
    std::unique_ptr<CMachine> voice(master->CreateVoice(master, 0));
    CBigEQ* v = dynamic_cast<CBigEQ*>(voice.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->m_pBars, &master->m_Bars);
    v->m_Bars.m_pValuesA[15] = 0.0f;   // the clone's own bars are not read
    master->m_Bars.m_pValuesA[15] = 1.0f;
    std::unique_ptr<CBigEQ> copy(new CBigEQ);
    copy->CopyParams(master);
    EXPECT_EQ(copy->m_Bars.m_pValuesA[15], 1.0f);
}
