/*
 * Renders one channel through a recursive filter that feeds back its last ten values and glides
 * between vowel shapes. Process aims three ramps at the two vowel positions and the blend, steps
 * them once per sample, and calls ComputeCoefficients when a ramp moved or a recompute is pending.
 * The new coefficients already apply to that same sample. History and ramps carry over between
 * calls, so a channel's blocks must be rendered in order.
 */
#include "FormantFilter.h"

#include <cmath>
#include <cstring>

const double g_dFormantVowels[kFormantVowels][kFormantCoefficients] = {
    {3.11044e-06, 8.943665402, -36.83889529, 92.01697887, -154.337906, 181.6233289, -151.8651235, 89.09614114,
     -35.10298511, 8.388101016, -0.923313471},
    {4.36215e-06, 8.90438318, -36.55179099, 91.05750846, -152.422234, 179.1170248, -149.6496211, 87.78352223,
     -34.60687431, 8.282228154, -0.914150747},
    {3.33819e-06, 8.893102966, -36.49532826, 90.96543286, -152.4545478, 179.4835618, -150.315433, 88.43409371,
     -34.98612086, 8.407803364, -0.932568035},
    {1.13572e-06, 8.994734087, -37.2084849, 93.22900521, -156.6929844, 184.596544, -154.3755513, 90.49663749,
     -35.58964535, 8.478996281, -0.929252233},
    {4.09431e-07, 8.997322763, -37.20218544, 93.11385476, -156.2530937, 183.7080141, -153.2631681, 89.59539726,
     -35.12454591, 8.338655623, -0.910251753},
};

namespace {

const char* const kModeNames[1] = {"Female"};
// Times 4 this is about 0.094, so even the lowest position mixes some 9 percent of row 1 into row
// 0.
const float kMinVowel = 0.023622047f;   // 3/127: the lowest vowel position

inline float Floor(float v)
{
    // The comparison is false for NaN, which therefore also gives the minimum.
    return v > kMinVowel ? v : kMinVowel;
}

// Advances a ramp; true when it moved or was idle (a change).
inline bool Step(KRamp& r)
{
    // Read before Advance, so the step that uses up the last remaining count still reports a
    // change.
    const bool moved = r.m_iRemaining != 0;
    r.Advance();
    return moved;
}

}   // namespace

FormantFilter::FormantFilter() : FilterCode("Formant")
{
    m_Vowel1Ramp.Init(256);
    m_Vowel2Ramp.Init(256);
    m_BlendRamp.Init(64);
    m_iCoefficients = kFormantCoefficients;
    std::memset(m_dCoef, 0, sizeof m_dCoef);
    std::memset(m_dHistory, 0, sizeof m_dHistory);
    std::memset(m_dTable, 0, sizeof m_dTable);
    for (int r = 0; r < kFormantVowels; r++)
        for (int j = 0; j < kFormantCoefficients; j++) m_dTable[r][j] = g_dFormantVowels[r][j];
    // m_dCoef is still all zero here; the flag makes the first rendered sample fill it even if no
    // ramp moves.
    m_bRecompute = 1;
    FormantFilter::Reset();
    FinishConstruction("Formant");
}

void FormantFilter::SetMode(int mode)
{
    ApplyMode(mode, kModeNames, 1);
}

void FormantFilter::Reset() {}

void FormantFilter::ComputeCoefficients(float v1, float v2, float b)
{
    // Each position picks row i and the fraction f towards row i + 1 (the last row alone at 1).
    const float H = 4.0f * FilterClamp(v1, kMinVowel, 1.0f);
    const float G = 4.0f * FilterClamp(v2, kMinVowel, 1.0f);
    // Position 0.6 gives 2.4: row 2 with fraction 0.4 towards row 3. Position 1 gives row 4 with
    // fraction 0, and the neighbour index stays at 4, inside the table.
    const int i1 = (int)H, i2 = (int)G;
    const float f1 = H - (float)i1, f2 = G - (float)i2;
    const int n1 = i1 < 4 ? i1 + 1 : 4, n2 = i2 < 4 ? i2 + 1 : 4;
    const double blend = FilterClamp(b, 0.0f, 1.0f);
    for (int j = 0; j < kFormantCoefficients; j++) {
        const double J = m_dTable[i1][j] + (m_dTable[n1][j] - m_dTable[i1][j]) * f1;
        const double K = m_dTable[i2][j] + (m_dTable[n2][j] - m_dTable[i2][j]) * f2;
        m_dCoef[j] = J + (K - J) * blend;
    }
}

void FormantFilter::Process(int channel, const KFilterSignal* input, KFilterSignal* output, int count,
                            const KFilterSignal* mod1, float value1, float value2, float value3, float,
                            const KFilterSignal* mod2, const KFilterSignal* mod3, const KFilterSignal*,
                            const KFilterSignal*, bool)
{
    const KFilterChannelCall call(channel, input, output, count, mod1, mod2, mod3, nullptr);
    // Without an output the ramps and the history stand still.
    if (!call.out) return;
    const float *in = call.in, *m1 = call.mod[0], *m2 = call.mod[1], *m3 = call.mod[2];
    float* out = call.out;
    const int n = call.n;

    m_Vowel1Ramp.SetTarget(Floor(m1 ? m1[0] : value1));
    m_Vowel2Ramp.SetTarget(Floor(m2 ? m2[0] : value2));
    m_BlendRamp.SetTarget(m3 ? m3[0] : value3);

    double* h = m_dHistory;
    const double* c = m_dCoef;
    uint32_t peak = 0;
    for (int i = 0; i < n; i++) {
        if (m1) m_Vowel1Ramp.SetTarget(Floor(m1[i]));
        if (m2) m_Vowel2Ramp.SetTarget(Floor(m2[i]));
        if (m3) m_BlendRamp.SetTarget(m3[i]);
        bool changed = m_bRecompute != 0;
        m_bRecompute = 0;
        // The non-short-circuit | matters: with || a change already found would skip the remaining
        // Step calls, and those ramps would fall behind.
        changed = Step(m_Vowel1Ramp) | changed;
        changed = Step(m_Vowel2Ramp) | changed;
        changed = Step(m_BlendRamp) | changed;
        if (changed) ComputeCoefficients(m_Vowel1Ramp.m_fValue, m_Vowel2Ramp.m_fValue, m_BlendRamp.m_fValue);

        const double x = in ? (double)in[i] : 0.0;
        // Halving the input here and doubling the result below cancel out, so the net input gain
        // is c[0], while the history holds the undoubled value.
        const double y = c[0] * 0.5 * x + c[1] * h[0] + c[2] * h[1] + c[3] * h[2] + c[4] * h[3] + c[5] * h[4] +
            c[6] * h[5] + c[7] * h[6] + c[8] * h[7] + c[9] * h[8] + c[10] * h[9];
        const float yf = (float)y;
        // Shifts from the oldest end so that no value is overwritten before it has been copied.
        for (int k = 9; k > 0; k--) h[k] = h[k - 1];
        h[0] = yf;
        const float o = 2.0f * yf;
        out[i] = o;
        const uint32_t b = FilterMagnitudeBits(o);
        if (b > peak) peak = b;
    }
    // A history that overflowed (an input no module delivers) starts again from silence.
    if (!std::isfinite(h[0]) || !std::isfinite(h[1])) std::memset(m_dHistory, 0, sizeof m_dHistory);
    FilterRaisePeak(output, channel, peak);
}
