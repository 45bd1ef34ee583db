#include "Equalizer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Filter.h"
#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

namespace {

// The input must stay silent this long before the output is cleared.
constexpr int kSilenceFrames = 260;

// A band gain whose bits lie below this (at most about 1e-20, not negative) skips its band.
constexpr uint32_t kSkipBits = 0x1E3CE509u;

constexpr float kCentres[CEqualizer::kBands] = {31.25f,  62.5f,   125.0f,  250.0f,  500.0f,
                                                1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};

// Short names, then long names (the third band's names end in a blank).
const char* const kNames[2 * CEqualizer::kBands] = {"1",     "2",    "3 ",   "4",    "5",    "6",      "7",
                                                    "8",     "9",    "10",   "31Hz", "62Hz", "125Hz ", "250Hz",
                                                    "500Hz", "1kHz", "2kHz", "4kHz", "8kHz", "16kHz"};

// No band is designed at or above this share of the sample rate: a centre there would give a
// section on the edge of stability (at half the rate) or one aliased to a lower frequency.
constexpr double kHighestShare = 0.49;

bool SkipsBand(float g)
{
    uint32_t b;
    std::memcpy(&b, &g, sizeof b);
    return b < kSkipBits;
}

// Each band (named by kNames) is a linear gain 0..2 shown in dB; "presets" follows the bands.
constexpr ParamTableRow kBandRow = Param(nullptr, "", nullptr, kParamKnob | kParamLevel, 0.0f, 2.0f, 1.0f)
                                       .Display(kDisplayDbMapped, 0.0f, 2.0f)
                                       .Text("bingo");

constexpr ParamTableRow kPresetsRow =
    Param(&CEqualizer::m_pPresets, "presets", "presets", kParamKindSwitch | kParamNoMenu, 0.0f, 2.0f, 0.0f);

}   // namespace

void KBandpassBank::Design()
{
    const int count = m_iLayout == 1 ? CEqualizer::kBands : 0;
    m_iBandCount = count;
    const double rate = m_dSampleRate;
    const float b = std::exp2f(0.5f);   // half-width of half an octave
    const double d = 1.0 / (double)b;
    const double k = 0.9999999999999998, k2 = 0.4999999999999999, k4 = 0.24999999999999994, k8 = 0.12499999999999997;
    for (int j = 0; j < count; j++) {
        float* s = m_fSections[j];
        for (int f = 0; f < kSectionFloats; f++) s[f] = 0.0f;
        if (!(rate > 0.0) || !std::isfinite(rate)) continue;
        double fc = (double)kCentres[j];
        if (fc > kHighestShare * rate) fc = kHighestShare * rate;
        const double lower = (double)(int)(float)(fc * d);
        const double thetaL = 2.0 * M_PI * lower / rate;
        const double theta0 = 2.0 * M_PI * fc / rate;
        const double sl = std::sin(thetaL), cl = std::cos(thetaL), h = std::cos(theta0);
        const double U = (k2 * h * h + k2) - sl * sl - k * cl * h;
        const double V = sl * sl + k * cl * cl - k * cl * h + (k2 * h * h - k2);
        const double W = -0.25 * sl * sl - k4 * cl * h + (k8 * h * h + k8);
        const double D = V * V - 4.0 * U * W;
        if (U == 0.0 || !(D >= 0.0)) continue;
        const double beta = (std::sqrt(D) - V) / (2.0 * U);
        if (!std::isfinite(beta)) continue;
        s[kC0] = (float)(0.5 - beta);
        s[kC1] = (float)(2.0 * beta);
        s[kC2] = (float)((2.0 * beta + 1.0) * h);
    }
}

float CEqualizer::BandCentre(int j)
{
    return j >= 0 && j < kBands ? kCentres[j] : 0.0f;
}

CEqualizer::CEqualizer() : m_pInput(nullptr), m_fSampleRate(-1.0f), m_pPresets(nullptr)
{
    std::memset(m_Bank, 0, sizeof m_Bank);
    for (KRamp& r : m_BandRamp) r.Init(64);

    for (int j = 0; j < kBands; j++) {
        ParamTableRow band = kBandRow;
        band.name = kNames[j];
        band.longName = kNames[kBands + j];
        m_pBand[j] = MakeParam(band);
    }
    MakeParam(kPresetsRow);

    m_pszType = "EQ10";
    m_pszCaption = "Equalizer";
    m_iVersion = 0;
    m_iFlags |= kMachineStereoChoice;
    m_bSource = 0;
    PostCreate();
}

CSignalBuffer* CEqualizer::GetData(int n)
{
    if (!m_bParamsMade) return nullptr;
    filterfamily::Block block;
    if (!filterfamily::OpenBlock(this, n, kSilenceFrames, false, m_pInput, block)) return block.result;
    CSignalBuffer* input = block.input;
    CSignalBuffer* output = block.output;
    output->m_bSilent = 0;
    output->m_bBroken = 0;
    output->Clear();
    const int len = output->m_iLength;

    const int rateWord = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const float rate = (float)rateWord;
    if (!KRamp::SameBits(rate, m_fSampleRate)) {
        for (KBandpassBank& bank : m_Bank) {
            bank.m_iLayout = 1;
            bank.m_dSampleRate = rate;
            bank.Design();
        }
        m_fSampleRate = rate;
    }

    // Every band's block value and modulation, read once for both channels.
    float first[kBands];
    const float* mod[kBands];
    for (int j = 0; j < kBands; j++) {
        first[j] = GetParamSignal(j, m_pBand[j], n);
        CSignalBuffer* s = m_bParamModulated[j] ? m_pParamSignal[j] : nullptr;
        mod[j] = s ? s->m_pLeft : nullptr;
    }
    EvaluateOutputLevel(n);

    const int channels = output->m_iChannels == 2 ? 2 : 1;
    for (int c = 0; c < channels; c++) {
        float* out = c == 0 ? output->m_pLeft : output->m_pRight;
        const float* in = input ? (c > 0 && input->m_iChannels > 1 ? input->m_pRight : input->m_pLeft) : nullptr;
        const int inLen = input ? (input->m_iLength < len ? input->m_iLength : len) : 0;
        KBandpassBank& bank = m_Bank[c];
        for (int j = 0; j < kBands && j < bank.m_iBandCount; j++) {
            KRamp& ramp = m_BandRamp[c * kBands + j];
            ramp.SetTarget(first[j]);
            const float* m = mod[j];
            for (int i = 0; i < len; i++) {
                float g;
                if (m) {
                    g = m[i];
                    ramp.m_fValue = g;
                } else {
                    ramp.Advance();
                    g = ramp.m_fValue;
                }
                if (SkipsBand(g)) continue;
                const float x = i < inLen ? in[i] : 0.0f;
                out[i] += g * bank.Run(j, x);
            }
        }
    }

    ApplyOutputGain(n);
    return EndProcess();
}
