/*
 * Supplies what the filter kernels share: default construction, naming, do-nothing processing
 * entry points, stage preparation and the handling of steady block ends. FilterSteadyControlsFrom
 * tells a kernel from which sample its control signals stop changing. Rests that kernels put off
 * after that point go to FilterRunDeferredRests, which groups those that can run side by side and
 * then completes their block peaks.
 */
#include "FilterCode.h"

#include "AvxScans.h"
#include "SteadyBlock.h"
#include "Tables.h"

#include <cstdio>
#include <initializer_list>

namespace {
void CopyName(char* dst, const char* src)
{
    // The destination must hold 32 bytes. Longer names are cut to 31 characters plus the
    // terminator, and a null source gives an empty name.
    std::snprintf(dst, 32, "%s", src ? src : "");
}
}   // namespace

FilterCode::FilterCode(const char* kernelName)
    : m_iChannels(1), m_iType(0), m_iMapMode(0), m_iResoOption(0), m_pCutoffParam(nullptr), m_pResoParam(nullptr),
      m_pKybdParam(nullptr), m_iMode(0), m_bDeferRest(0), m_bHasRest(0), m_Rest{nullptr, nullptr, 0, 0, nullptr}
{
    m_CutoffRamp.Init(64);
    m_ResoRamp.Init(64);
    m_szName2[0] = 0;
    CopyName(m_szName, kernelName);
}

FilterCode::~FilterCode() {}

void FilterCode::Process(int, const KFilterSignal*, KFilterSignal*, int, const KFilterSignal*, float, float, float,
                         float, const KFilterSignal*, const KFilterSignal*, const KFilterSignal*, const KFilterSignal*,
                         bool)
{
}

void FilterCode::ProcessDrive(int, const KFilterSignal*, KFilterSignal*, int, const KFilterSignal*, float, float, float,
                              float, float, const KFilterSignal*, const KFilterSignal*, const KFilterSignal*,
                              const KFilterSignal*, const KFilterSignal*)
{
}

const char* const ResonantFilterCode::kModeNames[4] = {"Lowpass", "Highpass", "Bandpass", "Notch"};

void ResonantFilterCode::ProcessDrive(int channel, const KFilterSignal* input, KFilterSignal* output, int count,
                                      const KFilterSignal* cutoffMod, float cutoffOffset, float resoOffset,
                                      float kybd, float sat, float drive, const KFilterSignal* resoMod,
                                      const KFilterSignal* kybdSignal, const KFilterSignal* satSignal,
                                      const KFilterSignal* driveSignal, const KFilterSignal* pitch)
{
    // Channels above 0 map to 1 and negative ones to 0. The signals are resolved once here, so
    // Render works with plain pointers.
    const int ch = channel > 0 ? 1 : 0;
    const KFilterInputs sig(ch, input, cutoffMod, resoMod, kybdSignal, satSignal, driveSignal, pitch);
    Render(ch, sig, output, count, cutoffOffset, resoOffset, kybd, sat, drive);
}

KFilterUtil* FilterCode::GetFilterUtil()
{
    return nullptr;
}

void FilterCode::PrepareResources() {}
void FilterCode::ReleaseResources() {}

void FilterCode::ApplyMode(int mode, const char* const* names, int count)
{
    m_iMode = mode;
    // An index outside the table is still stored as the mode, but the name and the parameter
    // pointers then stay as they were. A valid one clears the pointers, so they have to be set
    // again afterwards.
    if (mode < 0 || mode >= count) return;
    CopyName(m_szName, names[mode]);
    m_szName2[0] = 0;
    m_iChannels = 1;
    m_pCutoffParam = m_pResoParam = m_pKybdParam = nullptr;
}

void FilterCode::FinishConstruction(const char* kernelName)
{
    CopyName(m_szName, kernelName);
    m_szName2[0] = 0;
    m_iChannels = 1;
    m_pCutoffParam = m_pResoParam = m_pKybdParam = nullptr;
    m_iMode = 0;
}

void FilterPrepareStage(KFilterUtil& stage, int mapMode, bool offsetAtMinimum, int resoOption, int modeIndex,
                        float baseHz)
{
    // The map comes first because FreqToPosition below depends on it. A rebuild happens only when
    // the map mode differs.
    if (stage.m_iMapMode != mapMode) stage.RebuildMap(mapMode, offsetAtMinimum);
    stage.m_iResoOption = resoOption;
    stage.m_iModeIndex = modeIndex;
    stage.m_fRefPosition = stage.FreqToPosition(-1, baseHz);
    stage.m_bChanged = 1;
}

float FilterKeyBaseHz(const KFilterParam* kybd)
{
    // A missing parameter counts as key 0 in octave 0, which reads entry 24. Key 9 in octave 3
    // reads 24 + 36 + 9 = 69.
    int key = kybd ? kybd->m_iRangeIndex : 0;
    int octave = kybd ? kybd->m_iPower : 0;
    key = key < 0 ? 0 : (key > 11 ? 11 : key);
    octave = octave < 0 ? 0 : (octave > 7 ? 7 : octave);
    return g_fMidiNoteFreq[24 + 12 * octave + key];   // at most note 119
}

void FilterRunDeferredRests(FilterCode* const* kernels, int count, int width, FilterRestAlike alike,
                            FilterRestSingle single, FilterRestLanes lanes)
{
    constexpr int kMaxKernels = 128, kMaxWidth = 16;
    FilterCode* group[kMaxWidth];
    bool done[kMaxKernels] = {};
    // Kernels beyond the first 128 are not run, so callers must keep their lists within that. The
    // width is held to the size of group.
    if (count > kMaxKernels) count = kMaxKernels;
    if (width > kMaxWidth) width = kMaxWidth;
    for (int a = 0; a < count; ++a) {
        if (done[a]) continue;
        FilterCode* first = kernels[a];
        const int end = first->m_Rest.count;
        int n = 0;
        for (int b = a; b < count && n < width; ++b) {
            FilterCode* k = kernels[b];
            // Lanes share one loop, so a group needs a common end as well as the caller's likeness
            // test. Starts may differ. The first kernel skips the test, so each pass takes at
            // least one as long as width is positive.
            if (done[b] || k->m_Rest.count != end || (b != a && !alike(first, k))) continue;
            group[n++] = k;
            done[b] = true;
        }
        // Each alone up to the latest start, then all together.
        int from = 0;
        for (int l = 0; l < n; ++l)
            if (group[l]->m_Rest.from > from) from = group[l]->m_Rest.from;
        for (int l = 0; l < n; ++l) {
            const int start = group[l]->m_Rest.from;
            // With rests of 10 ... 63 and 20 ... 63, the first runs alone over 10 ... 19 and both
            // share 20 ... 63. A group of one runs its whole rest here and never reaches lanes.
            if (n == 1)
                single(group[l], start, end);
            else if (start < from)
                single(group[l], start, from < end ? from : end);
        }
        if (n > 1 && from < end) lanes(group, n, from, end);
        // The block peaks over each rest, as the one-kernel loop takes them.
        for (int l = 0; l < n; ++l) {
            const KSteadyRest& r = group[l]->m_Rest;
            // Marks the rest as done before the empty case is skipped, so the flag is cleared for
            // empty rests too.
            group[l]->m_bHasRest = 0;
            if (r.from >= r.count) continue;
            const uint32_t b = MaxMagnitudeBits(r.out + r.from, r.count - r.from);
            if (b > *r.peak) *r.peak = b;
        }
    }
}

int FilterSteadyPitchTail(const float* pm, int count, int step)
{
    // A missing signal counts as steady from sample 0.
    if (!pm || count < 1) return 0;
    if (step == 1) return SteadyTailFast(pm, count);
    const float last = pm[(count - 1) * step];
    // Walks back from the end while neighbours match, reading every step-th value. The values 5,
    // 7, 7, 7 give 1, the first index of the steady tail.
    int i = count - 1;
    while (i > 0 && KRamp::SameBits(pm[(i - 1) * step], last)) i--;
    return i;
}

int FilterSteadyControlsFrom(const KFilterInputs& sig, int count)
{
    // The latest start among the signals wins, since one moving control is enough to require new
    // coefficients. The pitch is handled apart because it may have its own step.
    int from = FilterSteadyPitchTail(sig.pm, count, sig.pstep);
    for (const float* x : {sig.cm, sig.rm, sig.km, sig.sm, sig.dm}) {
        const int t = SteadyTailFast(x, count);
        if (t > from) from = t;
    }
    return from;
}
