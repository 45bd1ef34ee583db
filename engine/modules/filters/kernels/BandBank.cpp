/*
 * Equalizes one or two channels with a series of peaking sections and blends the result with the
 * dry input. Band levels become decibels, are corrected for the overlap of neighbouring bands, and
 * are then turned into filter coefficients that both channels share. ProcessBands redesigns the
 * sections only when bRecompute is set, so a changed level, width or sample rate needs that flag.
 * ResetBands zeroes the sample rate, and every band stays bypassed until a positive rate is set
 * and the sections are designed again.
 */
#include "BandBank.h"

#include <cmath>
#include <cstring>

// The last number is the spacing of the bands in octaves. In "Full", band 30 lies at 20 * 2^(30 /
// 3) = 20480 Hz; in "Low" it lies near 494 Hz.
const KBandRange g_BandRanges[kBandRangeCount] = {
    {"Full", 20.0f, 22000.0f, 0.3333333432674408f},
    {"Low", 20.0f, 550.0f, 0.15423740446567535f},
    {"Mid", 500.0f, 5500.0f, 0.11159456521272659f},
    {"High", 5000.0f, 22000.0f, 0.06895172595977783f},
};

namespace {

// Column sums of the compensation tables: the factor by which each range scales a band's
// level. Each table spreads its column over the diagonal and the two neighbours.
const double kColumnSums[kBandRangeCount][kBandCount] = {
    {0.72525, 0.53381, 0.52849, 0.44237, 0.45914, 0.47203, 0.47754, 0.47885, 0.47367, 0.47553, 0.47559,
     0.47534, 0.47557, 0.47554, 0.47534, 0.47524, 0.47515, 0.47485, 0.47448, 0.47389, 0.47297, 0.47153,
     0.46927, 0.46572, 0.46007, 0.45104, 0.43643, 0.41176, 0.37080, 0.24818, 0.85679},
    {0.68173, 0.44881, 0.41719, 0.41967, 0.52611, 0.49108, 0.42295, 0.45946, 0.48129, 0.44822, 0.42688,
     0.43626, 0.44857, 0.46337, 0.46866, 0.46095, 0.46250, 0.45673, 0.45157, 0.45417, 0.45438, 0.45900,
     0.46009, 0.45898, 0.45886, 0.46024, 0.46323, 0.46772, 0.47717, 0.46993, 0.71538},
    {0.71180, 0.46808, 0.47386, 0.46333, 0.45896, 0.45614, 0.45411, 0.45247, 0.45142, 0.45074, 0.45019,
     0.44963, 0.44923, 0.44903, 0.44893, 0.44884, 0.44894, 0.44905, 0.44924, 0.44953, 0.44994, 0.45055,
     0.45136, 0.45243, 0.45391, 0.45596, 0.45902, 0.46342, 0.47406, 0.46787, 0.71361},
    {0.70331, 0.46240, 0.46836, 0.45782, 0.45327, 0.45000, 0.44770, 0.44591, 0.44452, 0.44341, 0.44244,
     0.44161, 0.44073, 0.44012, 0.43949, 0.43886, 0.43834, 0.43786, 0.43716, 0.43670, 0.43643, 0.43599,
     0.43589, 0.43550, 0.43550, 0.43622, 0.43713, 0.43915, 0.44753, 0.44110, 0.76469},
};

// Weight of each adjacent band's level; being negative, it takes off what the neighbours' skirts
// add.
constexpr double kNeighbour = -0.39;
constexpr double kPiSquared = 9.869604401089358;
constexpr double kDbToLog = 0.11512925464970228;   // ln 10 / 20

void ClearSection(KBandSection& s)
{
    s.state[0] = s.state[1] = s.state[2] = s.state[3] = 0.0;
    s.bBypass = 0;
}

// Rounds a coefficient to single precision while the arithmetic around it stays in double.
double F(double x)
{
    return (double)(float)x;
}

}   // namespace

double BandCompensation(int range, int r, int i)
{
    if (range < 0 || range >= kBandRangeCount) range = 0;
    if (r < 0 || r >= kBandCount || i < 0 || i >= kBandCount) return 0.0;
    const int d = r > i ? r - i : i - r;
    if (d > 1) return 0.0;
    if (d == 1) return kNeighbour;
    const int neighbours = (i > 0 ? 1 : 0) + (i < kBandCount - 1 ? 1 : 0);
    // The diagonal makes up for the neighbours so that the column still adds up to its listed sum.
    // For "Full" and i = 1 it is 0.53381 + 0.78 = 1.31381; for i = 0, with one neighbour, 0.72525
    // + 0.39 = 1.11525.
    return kColumnSums[range][i] - kNeighbour * neighbours;
}

float BandCentre(float lowFreq, float bandwidthFactor, int band)
{
    return lowFreq * exp2f((float)band * bandwidthFactor);
}

namespace bandbank {

// Clears the filter memory and ramps but leaves the coefficients, the range and bRecompute as they
// are.
void ClearBandStates(KBandBank* b)
{
    if (!b) return;
    for (int i = 0; i < kBandCount; i++) {
        b->Level[i].Init(64);
        b->Width[i].Init(64);
    }
    b->GainRamp.Init(64);
    b->AmountRamp.Init(64);
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < kBandCount; i++) ClearSection(b->Section[c][i]);
}

void ResetBands(KBandBank* b)
{
    if (!b) return;
    b->fDesignedRate = -1.0f;
    b->fDesignedScale = 24.0f;
    // No valid range equals -1, so the SetRange call below cannot return early and reloads the
    // limits and the table.
    b->iAppliedRange = -1;
    b->fSampleRate = 0.0f;
    b->bRecompute = 1;
    b->iRange = 0;
    b->fLevelScale = 24.0f;
    SetRange(b);
    for (int i = 0; i < kBandCount; i++) {
        b->Width[i].SetTarget(1.0f);
        b->Level[i].m_fTarget = 0.0f;
    }
    b->GainRamp.SetSteps(512);
    b->AmountRamp.SetSteps(512);
}

void SetRange(KBandBank* b)
{
    if (!b) return;
    if (b->iRange < 0 || b->iRange >= kBandRangeCount) b->iRange = 0;
    // Returning here keeps the filter memory when the range has not changed, so repeated calls do
    // not interrupt the sound.
    if (b->iRange == b->iAppliedRange) return;
    b->bRecompute = 1;
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < kBandCount; i++) ClearSection(b->Section[c][i]);
    const KBandRange& r = g_BandRanges[b->iRange];
    b->fLowFreq = r.fLow;
    b->fHighFreq = r.fHigh;
    b->fBandwidthFactor = r.fBandwidth;
    b->iAppliedRange = b->iRange;
    LoadCompensationTable(b);
}

void LoadCompensationTable(KBandBank* b)
{
    if (!b) return;
    for (int r = 0; r < kBandCount; r++)
        for (int i = 0; i < kBandCount; i++) b->Compensation[r][i] = (float)BandCompensation(b->iRange, r, i);
}

// Designs a peaking section whose gain at the Nyquist frequency follows the analog curve instead
// of falling back to G0. G0, G and GB are linear gains at the reference, the peak and the band
// edges; w0 and dw are radians per sample.
void DesignPeakingSection(KBandSection* s, double G0, double G, double GB, double w0, double dw)
{
    const double g0 = G0 * G0, g = G * G, gb = GB * GB;
    const double Fb = std::fabs(gb - g0);
    const double m = (g - gb == 0.0) ? 1e6 : 1.0 / std::fabs(g - gb);
    const double h = dw * dw * Fb * kPiSquared;
    const double o = w0 * w0 - kPiSquared;
    // Squared gain of the analog prototype at pi radians per sample, where the digital response
    // has to meet it.
    const double G1sq = (h * g * m + g0 * o * o) / (h * m + o * o);
    const double G1 = std::sqrt(G1sq);
    s->G1 = G1;
    const double Fv = (g - g0 == 0.0) ? 1e-6 : std::fabs(g - g0);
    const double v = std::fabs(g - G1sq);
    const double t = std::tan(w0 * 0.5);
    const double W2 = t * t * std::sqrt(v / Fv);
    const double E1 = 2.0 * W2 * (std::fabs(g - G1 * G0) - std::sqrt(Fv * v));
    const double Cb = std::fabs(gb - G1sq);
    const double DW = (std::sqrt(Fb / Cb) * W2 + 1.0) * std::tan(dw * 0.5);
    const double E2 = 2.0 * W2 * (std::sqrt(Cb * Fb) - std::fabs(gb - G1 * G0)) + DW * DW * Cb;
    const double Bq = (E1 * gb + E2 * g) * m;
    const double Aq = (E2 + E1) * m;
    // A negative value, which rounding can leave, becomes 0 so that the square root does not yield
    // a NaN.
    const double B = std::sqrt(Bq > 0.0 ? Bq : 0.0);
    const double A = std::sqrt(Aq > 0.0 ? Aq : 0.0);
    // Scales the leading denominator coefficient to 1. The resulting section has gain G0 at zero
    // frequency and G1 at Nyquist.
    const double d = 1.0 / (A + W2 + 1.0);
    s->b0 = F((W2 * G0 + G1 + B) * d);
    s->b1 = F(-2.0 * (G1 - W2 * G0) * d);
    s->b2 = F((W2 * G0 + G1 - B) * d);
    s->a1 = F((2.0 * W2 - 2.0) * d);
    s->a2 = F((W2 + 1.0 - A) * d);
}

void ComputeBandResponse(KBandBank* b)
{
    if (!b) return;
    const double rate = (double)b->fSampleRate;
    for (int i = 0; i < kBandCount; i++) {
        const double fc = (double)BandCentre(b->fLowFreq, b->fBandwidthFactor, i);
        b->LevelDb[i] = b->Level[i].m_fValue * b->fLevelScale;
        float sum = 0.0f;
        // Only the band and its direct neighbours contribute. In "Full" with band 1 alone at 12
        // dB, band 1 is designed for about 15.77 dB and bands 0 and 2 for -4.68 dB.
        for (int r = 0; r < kBandCount; r++) sum += b->Compensation[r][i] * b->LevelDb[i];
        b->DesignDb[i] = sum;

        KBandSection& s = b->Section[0][i];
        const double w0 = fc * 2.0 * M_PI / rate;
        const double dw = (double)(b->Width[i].m_fValue * b->fBandwidthFactor) * w0;
        const double G = std::pow(10.0, (double)b->DesignDb[i] * 0.05);
        // The square root is half the gain in decibels: a 12 dB peak has its band edges at 6 dB.
        const double GB = std::sqrt(G);
        // A flat band, a band at or above the Nyquist frequency (where the design has no
        // meaning) and any design input that is not a finite number leave the band out.
        bool bypass = !(std::fabs(b->DesignDb[i]) >= 1e-6f) || !(rate > 0.0) || !(w0 < M_PI) || !std::isfinite(G) ||
            !(dw > 0.0) || !std::isfinite(dw);
        if (!bypass) {
            // Designed into a copy, so a result with a non-finite coefficient leaves the section's
            // previous ones intact.
            KBandSection d = s;
            DesignPeakingSection(&d, 1.0, G, GB, w0, dw);
            const double c[6] = {d.b0, d.b1, d.b2, d.a1, d.a2, d.G1};
            for (double x : c)
                if (!std::isfinite(x)) bypass = true;
            if (!bypass) {
                s.b0 = d.b0;
                s.b1 = d.b1;
                s.b2 = d.b2;
                s.a1 = d.a1;
                s.a2 = d.a2;
                s.G1 = d.G1;
            }
        }
        if (bypass) {
            // Memory is cleared on entering bypass, so old samples do not sound when the band
            // returns.
            if (!s.bBypass) s.state[0] = s.state[1] = s.state[2] = s.state[3] = 0.0;
            s.bBypass = 1;
        } else {
            s.bBypass = 0;
        }
        KBandSection& r = b->Section[1][i];
        // This tests the flag from the previous design, so it must come before the flag is
        // overwritten below.
        if (r.bBypass) r.state[0] = r.state[1] = r.state[2] = r.state[3] = 0.0;
        r.b0 = s.b0;
        r.b1 = s.b1;
        r.b2 = s.b2;
        r.a1 = s.a1;
        r.a2 = s.a2;
        r.G1 = s.G1;
        r.bBypass = s.bBypass;
    }
}

namespace {
inline float RunSections(KBandSection* sections, float x)
{
    for (int k = 0; k < kBandCount; k++) {
        KBandSection& s = sections[k];
        if (s.bBypass) continue;
        const double in = (double)x;
        const double y = s.b0 * in + s.state[2];
        // state[2] needs the old state[3], so these two updates cannot change places.
        s.state[2] = s.state[3] + s.b1 * in - s.a1 * y;
        s.state[3] = s.b2 * in - s.a2 * y;
        x = (float)y;
    }
    return x;
}
}   // namespace

void ProcessBands(KBandBank* b, const float* in0, const float* in1, float* out0, float* out1, int n, float gain,
                  float amount, const float* gainMod, const float* amountMod)
{
    if (!b || !in0 || !out0 || n <= 0) return;
    if (b->bRecompute) {
        ComputeBandResponse(b);
        b->bRecompute = 0;
    }
    // A gain of 1 gives 0 dB, or factor 1; a gain of 0 gives -12 dB, or about 0.251.
    if (!gainMod) b->GainRamp.SetTarget((float)std::exp((12.0 * (double)gain - 12.0) * kDbToLog));
    if (!amountMod) b->AmountRamp.SetTarget(amount);
    if (!in1) in1 = in0;
    for (int i = 0; i < n; i++) {
        float g, w;
        // Modulated gain is used sample by sample without smoothing, and the ramp stands still
        // meanwhile.
        if (gainMod) {
            g = (float)std::exp((12.0 * (double)gainMod[i] - 12.0) * kDbToLog);
        } else {
            b->GainRamp.Advance();
            g = b->GainRamp.m_fValue;
        }
        if (amountMod) {
            w = amountMod[i];
        } else {
            b->AmountRamp.Advance();
            w = b->AmountRamp.m_fValue;
        }
        const float x0 = in0[i];
        const float v0 = RunSections(b->Section[0], x0);
        // The gain acts on the filtered part only. With x0 = 0.5, v0 = 0.8, g = 1 and w = 0.25 the
        // output is 0.375 + 0.2 = 0.575.
        out0[i] = (1.0f - w) * x0 + v0 * g * w;
        if (out1) {
            // out0[i] is already written here, so out0 must not share memory with in1, which is
            // in0 when the caller gave none.
            const float x1 = in1[i];
            const float v1 = RunSections(b->Section[1], x1);
            out1[i] = (1.0f - w) * x1 + v1 * g * w;
        }
    }
}

}   // namespace bandbank
