/*
 * Turns a list of harmonic amplitudes and phases into band-limited wave tables and plays them as
 * an oscillator. Edits, presets and loads change the data and leave a flag; the master's GetData
 * checks the flags and the build parameters at the start of a block and, when needed, goes through
 * RenderWave and UpdateTables to BuildAdditiveTable before it renders. Clones own no tables and
 * fetch the master's pointer in their own GetData, so the master's tables must outlive the clones'
 * rendering. Inside the sample loop events, modulation, read offset and increment come in that
 * order, because the table read uses what they set.
 */
#include "Additive.h"

#include "ModuleResources.h"

#include <cmath>
#include <cstring>
#include <new>

#include "FastMath.h"
#include "HostTiming.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Tables.h"

// The order matches cases 0 to 4 of CAdditiveData::ApplyPreset. Save writes this index instead of
// the spectrum for an unedited preset, so reordering the cases would change what stored modules
// load as.
const char* const g_pszAdditivePresetNames[kAdditivePresetCount] = {"Saw", "Square", "Tri", "Ramp", "Sine"};

using namespace generators;

namespace {

// kVersion heads the module's own record and kDataVersion the spectrum nested in it, which is
// written only for a negative preset index.
constexpr int kVersion = 1;
constexpr int kDataVersion = 1;
constexpr int kDisplayFrames = 256;
constexpr int kHalf = kAdditiveTableSize / 2;   // 2048: where the sine coefficients start
// One cycle is 2^44 units: the upper 12 bits select one of the 4096 samples, the lower 32 are the
// fraction between samples. Masking an unsigned position wraps it into the cycle, also when it
// came from a negative number.
constexpr uint64_t kPhaseMask = (uint64_t(1) << 44) - 1;
constexpr double kTwo44 = 17592186044416.0;   // 2^44
constexpr float kTwoPi = 6.2831853f;

// Hermite read of a 4096-sample table at a 44-bit position.
inline float ReadTable(const float* t, uint64_t p)
{
    // The index and its three successors wrap by masking, so the cycle joins up without guard
    // samples at the end of the table. This needs a table size that is a power of two.
    const int i = (int)(p >> 32) & (kAdditiveTableSize - 1);
    // The factor is 2^-32 and turns the low 32 bits into a fraction: 0x80000000 gives 0.5.
    const float f = (float)(uint32_t)p * 2.3283064e-10f;
    constexpr int m = kAdditiveTableSize - 1;
    return Hermite4(t[i], t[(i + 1) & m], t[(i + 2) & m], t[(i + 3) & m], f);
}

// "Freq" shows a pitch interval; "Phase" moves the read position and is not limited to its
// range when modulated.
constexpr ParamTableRow kParams[] = {
    Param(&CAdditive::m_pMonics, "Monics", "Harmonics", kParamMidiScale, 0.0f, 1.0f, 1.0f),
    Param(&CAdditive::m_pInit, "Init", "Phase Init", kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CAdditive::m_pFreq, "Freq", nullptr, kParamKnob | kParamRangeIndex | kParamPower | kParamOldFields, -1.0f,
          1.0f, 0.0f)
        .Display(kDisplayPitchMapped, 0.0f, 1200.0f),
    Param(&CAdditive::m_pDetune, "Detune", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CAdditive::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CAdditive::m_pPhase, "Phase", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f).NoClamp(),
    Param(&CAdditive::m_pScale, "Scale", "Scale", kParamMidiScale, 0.0f, 2.0f, 1.0f),
    Param(&CAdditive::m_pGibbs, "Gibbs", nullptr, kParamMidiScale, 0.0f, 1.0f, 0.0f),
    Param(&CAdditive::m_pWaveform, "Waveform", nullptr, kParamKindSwitch, 0.0f, 64.0f, 0.0f),
    Param(&CAdditive::m_pOffset, "Offset", "Phase Offset", kParamMidiScale, -1.0f, 1.0f, 0.0f),
};

}   // namespace

// ---------------------------------------------------------------------------------------
// CAdditiveData

CAdditiveData::CAdditiveData()
{
    SetCount(kAdditiveHarmonics);
}

void CAdditiveData::Clear()
{
    CStickData::Clear();
    // Entry 0 is the fundamental. Clearing therefore leaves a sine, unlike kAdditivePresetClear,
    // which leaves silence.
    if (m_iCount > 0 && m_pValuesA) m_pValuesA[0] = 1.0f;
}

void CAdditiveData::Save(CStorage* s)
{
    if (!s) return;
    const int version = kDataVersion;
    s->WriteInt(&version);
    SavePairs(s, m_iCount);
}

void CAdditiveData::Load(CStorage* s)
{
    if (!s || s->ReadFailed()) return;
    if (s->ExpectInt(kDataVersion) < 0) {
        s->SeekChunkEnd();
        return;
    }
    if (s->ReadFailed() || m_iCount <= 0 || !m_pValuesA || !m_pValuesB) return;
    // Read into a copy first, so that damaged data leave the current spectrum alone.
    float keepA[kAdditiveHarmonics], keepB[kAdditiveHarmonics];
    // Bounds the copies to the two stack arrays whatever count the data hold.
    const int n = m_iCount < kAdditiveHarmonics ? m_iCount : kAdditiveHarmonics;
    std::memcpy(keepA, m_pValuesA, sizeof(float) * (size_t)n);
    std::memcpy(keepB, m_pValuesB, sizeof(float) * (size_t)n);
    // The entries are zeroed before reading, so harmonics beyond a shorter stored list end up
    // absent instead of keeping their old values.
    std::memset(m_pValuesA, 0, sizeof(float) * (size_t)m_iCount);
    std::memset(m_pValuesB, 0, sizeof(float) * (size_t)m_iCount);
    if (LoadPairs(s) < 0) {
        std::memcpy(m_pValuesA, keepA, sizeof(float) * (size_t)n);
        std::memcpy(m_pValuesB, keepB, sizeof(float) * (size_t)n);
    }
}

// Computes the amplitudes from the harmonic number k. A phase of 0.5 turns a harmonic's sign
// round, so presets 0 and 3 share their amplitudes but are inverted copies of each other. The
// triangle needs alternating signs on its odd harmonics: k = 1, 5, 9 get phase 0 and k = 3, 7, 11
// get 0.5.
void CAdditiveData::ApplyPreset(int preset)
{
    if (m_iCount <= 0 || !m_pValuesA || !m_pValuesB) return;
    float* a = m_pValuesA;
    float* p = m_pValuesB;
    for (int i = 0; i < m_iCount; ++i) {
        const int k = i + 1;
        switch (preset) {
        case 0:
            a[i] = 0.7f / (float)k;
            p[i] = 0.5f;
            break;
        case 1:
            a[i] = (k & 1) ? 1.1f / (float)k : 0.0f;
            p[i] = 0.0f;
            break;
        case 2:
            a[i] = (k & 1) ? 1.0f / ((float)k * (float)k) : 0.0f;
            p[i] = (k % 4 == 3) ? 0.5f : 0.0f;
            break;
        case 3:
            a[i] = 0.7f / (float)k;
            p[i] = 0.0f;
            break;
        case 4:
            a[i] = k == 1 ? 1.0f : 0.0f;
            p[i] = 0.0f;
            break;
        case kAdditivePresetClear:
            a[i] = 0.0f;
            p[i] = 0.0f;
            break;
        // Adds half a cycle and stays within 0..1 for phases in that range: 0.3 becomes 0.8 and
        // 0.7 becomes 0.2. Amplitudes are not touched.
        case kAdditivePresetShiftPhases: p[i] = p[i] + 0.5f > 1.0f ? p[i] - 0.5f : p[i] + 0.5f; break;
        // The preset is the same on each pass, so an unknown one leaves at the first harmonic,
        // before anything is written.
        default: return;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Table build

bool KAdditiveWorkspace::Alloc()
{
    // A complete workspace is kept, so repeated calls cost nothing. A partial one is freed first,
    // and a failure below frees what was obtained, so the result is either complete or empty.
    if (Ready()) return true;
    Free();
    pFFT = new (std::nothrow) KFFT<float>(kAdditiveTableSize);
    pSpectrum = new (std::nothrow) float[kAdditiveTableSize];
    pWindowed = new (std::nothrow) float[kAdditiveTableSize];
    if (!Ready()) {
        Free();
        return false;
    }
    return true;
}

// The struct has no destructor, so its owner must call this. The pointers are nulled to let a
// second call, such as the destructor's after ReleaseResources, do nothing.
void KAdditiveWorkspace::Free()
{
    delete pFFT;
    delete[] pSpectrum;
    delete[] pWindowed;
    pFFT = nullptr;
    pSpectrum = pWindowed = nullptr;
}

void BuildAdditiveTable(float* output, int h, const CStickData* data, int tables, int* tops, float scale, float offset,
                        float gibbs)
{
    KAdditiveWorkspace w;
    if (!w.Alloc()) return;
    BuildAdditiveTable(output, h, data, tables, tops, scale, offset, gibbs, w);
    w.Free();
}

// Fills one spectrum from the data, then derives each table from it by windowing, cutting and an
// inverse FFT. Bin k has one coefficient at k and its sine coefficient at kHalf + k; bin 0 stays
// 0, so the harmonics add no constant level.
void BuildAdditiveTable(float* output, int h, const CStickData* data, int tables, int* tops, float scale, float offset,
                        float gibbs, KAdditiveWorkspace& ws)
{
    if (!output || !data || !data->m_pValuesA || !data->m_pValuesB || !ws.Ready()) return;
    if (tables > kAdditiveTables) tables = kAdditiveTables;
    if (h > kAdditiveHarmonics) h = kAdditiveHarmonics;
    if (h < 1) h = 1;
    float* S = ws.pSpectrum;
    float* W = ws.pWindowed;
    std::memset(S, 0, sizeof(float) * kAdditiveTableSize);

    int K = h;
    float c = 0.0f;
    int last = 0;
    const int count = h < data->m_iCount ? h : data->m_iCount;
    for (int i = 0; i < count; ++i) {
        const int k = i + 1;
        // Phases count in cycles, so whole turns are dropped by fmodf; the full turn subtracted
        // afterwards does not change sine or cosine. Phase 0.25 gives -3/2 pi, whose sine is 1 and
        // cosine 0.
        float theta = kTwoPi * fmodf(data->m_pValuesB[i] + c, 1.0f) - kTwoPi;
        // The offset builds up after the harmonic has used it, so the fundamental is unmoved. With
        // offset 0.1, harmonics 1 to 4 are shifted by 0, 0.1, 0.15 and about 0.183 cycles.
        c += offset / (float)k;
        // A non-finite offset would otherwise spoil the phases of the harmonics that follow; this
        // way it acts as no offset.
        if (!std::isfinite(c)) c = 0.0f;
        float a = data->m_pValuesA[i] * scale;
        if (!std::isfinite(a) || !std::isfinite(theta)) a = theta = 0.0f;   // a damaged entry stays silent
        S[k] = 2048.0f * a * sinf(theta);
        S[kHalf + k] = 2048.0f * a * cosf(theta);
        // Remembers the highest index with a positive amplitude, which decides below whether the
        // spectrum is extended. Presets 1, 2 and 4 have nothing at harmonic 1024 and so are not
        // extended.
        if (a > 0.0f) last = i;
    }

    int top = 1023;
    if (last == kAdditiveHarmonics - 1) {
        // Continue the spectrum above harmonic 1024 with falling copies of the top two bins,
        // so that the richest table keeps its brightness up to bin 2046.
        for (int i = 0; i <= 1020; ++i) {
            // The factor falls from about 0.997 at i = 0 to about 0.5 at i = 1020, a decay like
            // 1/k. Alternating between two source bins keeps even bins fed from an even bin and
            // odd bins from an odd one.
            const float f = 1022.0f / (float)(i + 1025);
            S[1024 + i] = S[1022 + (i & 1)] * f;
            S[kHalf + 1025 + i] = S[kHalf + 1023 + (i & 1)] * f;
        }
        K = 2047;
        top = 2046;
    }

    const float pi = 3.14159265f;
    for (int t = 0; t < tables; ++t) {
        // The window spans the harmonics in use when there are fewer than 1024, and otherwise the
        // range of this table, so it narrows as top halves.
        const int L = K < 1024 ? K : top;
        // Windowing works in place and differs between tables, so each table starts again from the
        // full spectrum.
        std::memcpy(W, S, sizeof(float) * kAdditiveTableSize);
        for (int j = 0; j <= top && j + 1 < kHalf; ++j) {
            // Half a Hamming window: 1 at j = 0, falling towards 0.08 at j = L + 1. Gibbs blends
            // it with a constant 1, so 0.5 raises that low end to 0.54 and 1 switches the window
            // off.
            const float w = (0.54f - 0.46f * cosf(pi * (float)j / (float)(L + 1) + pi)) * (1.0f - gibbs) + gibbs;
            W[j + 1] *= w;
            W[kHalf + j + 1] *= w;
        }
        // The loop above covered bins 1 to top + 1; what lies beyond is removed to limit the band.
        // With top = 511 the bins up to 512 stay and those from 513 to K become 0.
        for (int b = top + 2; b <= K && b < kHalf; ++b) {
            W[b] = 0.0f;
            W[kHalf + b] = 0.0f;
        }
        float* out = output + (size_t)t * kAdditiveTableSize;
        ws.pFFT->DoIFFT(W, out);
        ws.pFFT->Rescale(out);
        // Amplitudes too large for a float leave a table that is not finite: it plays silence.
        bool finite = true;
        for (int n = 0; n < kAdditiveTableSize; ++n) finite = finite && std::isfinite(out[n]);
        if (!finite) std::memset(out, 0, sizeof(float) * kAdditiveTableSize);
        if (tops) tops[t] = top;
        // Without the extension the tables hold 1024, 512, 256 harmonics and so on down to 2; with
        // it they start at 2047 and end at 4.
        top /= 2;
    }
}

// ---------------------------------------------------------------------------------------
// CAdditive

CAdditive::CAdditive() : CAdditive(false) {}

CAdditive::CAdditive(bool voiceClone)
{
    Construct(voiceClone);
}

void CAdditive::Construct(bool voiceClone)
{
    m_Downsampler.Init();
    m_PhaseRamp.Init(2048);
    m_Fir.Reset();
    std::memset(m_fRender, 0, sizeof m_fRender);
    PostCreate();

    m_iDisplayLength = kDisplayFrames;
    m_pDisplay = new (std::nothrow) CSignalBuffer;
    if (m_pDisplay) m_pDisplay->Init(kDisplayFrames, false, 1);

    MakeParams(kParams);

    m_pTables = nullptr;
    m_pData = nullptr;
    for (int& t : m_iTops) t = 0;
    // HarmonicCount is at least 1, so -1 cannot match and the first block finds its tables
    // outdated even without m_bRebuild.
    m_iBuiltCount = -1;
    m_fBuiltScale = m_fBuiltGibbs = m_fBuiltOffset = -1.0f;
    m_iHeldNotes = 0;
    m_bTrigger = 0;
    m_bOffsetChanged = 0;

    // The master's tables and FFT are made here, on the main thread; a clone plays the master's.
    if (!voiceClone && ModuleResourcesDeferred()) {
        // Tables and workspace then stay null until PrepareResources makes them, and GetData
        // outputs silence meanwhile.
        m_bResourcesReleased = 1;
    } else if (!voiceClone) {
        m_pTables = new (std::nothrow) float[(size_t)kAdditiveTables * kAdditiveTableSize];
        if (m_pTables) std::memset(m_pTables, 0, sizeof(float) * (size_t)kAdditiveTables * kAdditiveTableSize);
        m_Workspace.Alloc();
    }

    m_pszType = "Additive";
    m_pszCaption = "Additive";
    m_pszInfo = "";
    m_iFlags |= kMachineGenerator;
    m_bSource = 1;
    m_iBlockSize = 512;   // the two-times rendering of a block
    m_iVersion = 1;
    m_bNoHistory = 1;
    CAdditive::Reset();

    m_Data.ApplyPreset(0);
    m_iPreset = 0;
    m_bRebuild = 1;
    m_lPhase = 0;
}

// Only a module without a master frees memory. Afterwards GetData renders silence, because it
// tests the table pointer.
void CAdditive::ReleaseResources()
{
    if (!m_pMaster) {
        delete[] m_pTables;
        m_Workspace.Free();
    }
    m_pTables = nullptr;
}

// A block processed between release and this call may have cleared m_bRebuild and stored the built
// values although no table existed. Both are therefore set back here, or the new zeroed tables
// could stay silent.
void CAdditive::PrepareResources()
{
    if (m_pMaster) {
        CAdditive* master = dynamic_cast<CAdditive*>(m_pMaster);
        m_pTables = master ? master->m_pTables : nullptr;
        return;
    }
    delete[] m_pTables;
    m_pTables = new (std::nothrow) float[(size_t)kAdditiveTables * kAdditiveTableSize];
    if (m_pTables) std::memset(m_pTables, 0, sizeof(float) * (size_t)kAdditiveTables * kAdditiveTableSize);
    m_Workspace.Alloc();
    for (int& t : m_iTops) t = 0;
    m_iBuiltCount = -1;
    m_fBuiltScale = m_fBuiltGibbs = m_fBuiltOffset = -1.0f;
    m_bRebuild = 1;
}

CAdditive::~CAdditive()
{
    if (!m_pMaster) delete[] m_pTables;   // a clone's pointer is its master's
    m_pTables = nullptr;
    m_Workspace.Free();
    delete m_pDisplay;
    m_pDisplay = nullptr;
}

CMachine* CAdditive::CreateVoice(CMachine* master, int voiceIndex)
{
    CAdditive* v = new CAdditive(true);
    if (v) v->InitVoice(master, voiceIndex);
    return v;
}

// Needs a master of the same type; with another one the links stay unset and GetData falls back to
// the voice's own data.
void CAdditive::InitVoice(CMachine* master, int voiceIndex)
{
    CMachine::InitVoice(master, voiceIndex);
    CAdditive* m = dynamic_cast<CAdditive*>(master);
    if (!m) return;
    m_pData = &m->m_Data;
    m_pTables = m->m_pTables;
    // Each clone starts at its own table position, 40..4055.
    const uint32_t x = (uint32_t)voiceIndex * 196314165u + 907633515u;
    // The top 23 bits of the scrambled index become the mantissa of a float from 2 up to 4, which
    // the next line maps to the table position. Voice 0 gives about 2.4226 and so position 889.
    const float v = FloatFromBits((x >> 9) | 0x40000000u);
    const int position = (int)(v * 2007.04f - 3973.12f);
    m_lPhase = (uint64_t)(uint32_t)position << 32;
}

// Also called from the sample loop. m_lPhase is left alone, so the oscillator runs on from where
// it was instead of jumping.
void CAdditive::Reset()
{
    CMachine::Reset();
    m_bTrigger = 0;
    m_bRebuild = 1;
    m_iHeldNotes = 0;
    m_bOffsetChanged = 0;
    m_Fir.Reset();
}

void CAdditive::Save(CStorage* s)
{
    if (s) SaveHarmonicModule(*this, s, kVersion);
}

void CAdditive::Load(CStorage* s)
{
    // A skipped record leaves the playing state untouched. After any other outcome held notes and
    // filter history belong to the former sound and are cleared.
    if (!s || LoadHarmonicModule(*this, s, kVersion) == EHarmonicLoad::kSkipped) return;
    CAdditive::Reset();
}

void CAdditive::CopyParams(CMachine* other)
{
    CMachine::CopyParams(other);
    CopyHarmonicData(*this, other);
}

void CAdditive::SetHarmonicPreset(int preset)
{
    ApplyHarmonicPreset(*this, preset);
}

// The value is bounded before the power is taken, and NaN counts as 1, so the conversion to int
// stays in range. A value of 0.5 gives 32 harmonics, 0.75 gives 181.
int CAdditive::HarmonicCount() const
{
    float v = m_pMonics ? m_pMonics->m_fValue : 1.0f;
    if (!(v == v)) v = 1.0f;
    if (v > 1.0f) v = 1.0f;
    if (v < -4.0f) v = -4.0f;
    int h = (int)exp2f(10.0f * v);
    if (h < 1) h = 1;
    if (h > kAdditiveHarmonics) h = kAdditiveHarmonics;
    return h;
}

// A clone's workspace is not allocated, so a call on a clone returns here and cannot overwrite the
// master's tables.
void CAdditive::UpdateTables()
{
    if (!m_pTables || !m_Workspace.Ready()) return;
    const CAdditiveData* data = m_pData ? m_pData : &m_Data;
    BuildAdditiveTable(m_pTables, HarmonicCount(), data, kAdditiveTables, m_iTops, m_pScale->m_fValue,
                       m_pOffset->m_fValue, m_pGibbs->m_fValue, m_Workspace);
}

void CAdditive::RenderWave()
{
    UpdateTables();
    if (!m_pDisplay || !m_pTables) return;
    const int length = kDisplayFrames < m_pDisplay->m_iCapacity ? kDisplayFrames : m_pDisplay->m_iCapacity;
    m_pDisplay->m_iLength = length;
    // The step is 2^36, which is 16 table samples per display frame.
    const uint64_t d = (uint64_t(1) << 44) / kDisplayFrames;
    uint64_t p = 0;
    for (int i = 0; i < length; ++i) {
        m_pDisplay->m_pLeft[i] = ReadTable(m_pTables, p);
        p = (p + d) & kPhaseMask;
    }
}

// Renders one block: refreshes the tables, collects parameters and received signals, then runs the
// loop at twice or 16 times the rate and reduces the result to n frames at most. Once BeginProcess
// has let the block start, both exits go through ApplyOutputGain and EndProcess.
CSignalBuffer* CAdditive::GetData(int n)
{
    if (!m_bParamsMade) return nullptr;
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (m_bSkippedBlock > 0) m_PhaseRamp.SetIdle();
    if (!m_pData) m_pData = &m_Data;
    float* out = GetOutputBuffer(n);
    CSignalBuffer* o = m_pOutput;
    const int frames = o && out ? (n < o->m_iCapacity ? n : o->m_iCapacity) : 0;

    m_bTrigger = m_pTrigger->m_fValue == 1.0f ? 1 : 0;
    KFreqKnob freqKnob;
    freqKnob.Begin(m_pFreq);

    // Tables: a clone plays its master's; the master rebuilds when an input of the build moved.
    CAdditive* master = m_pMaster ? dynamic_cast<CAdditive*>(m_pMaster) : nullptr;
    if (master) {
        // Fetched again for each block, since the master may have released or reallocated its
        // tables since the last one.
        m_pTables = master->m_pTables;
    } else {
        const int h = HarmonicCount();
        bool rebuild = m_bRebuild != 0;
        if (m_pData->m_bChanged) {
            // An edit makes the preset custom (-1), which also makes Save write the spectrum. If a
            // rebuild is already pending, for example from SetHarmonicPreset, the index set there
            // is kept.
            if (!rebuild) {
                m_iPreset = -1;
                rebuild = true;
            }
        }
        // The comparisons run one after another without leaving early, because each built value
        // must be updated even when a rebuild is already certain.
        if (h != m_iBuiltCount) rebuild = true;
        m_iBuiltCount = h;
        if (!KRamp::SameBits(m_pScale->m_fValue, m_fBuiltScale)) rebuild = true;
        m_fBuiltScale = m_pScale->m_fValue;
        if (!KRamp::SameBits(m_pGibbs->m_fValue, m_fBuiltGibbs)) rebuild = true;
        m_fBuiltGibbs = m_pGibbs->m_fValue;
        if (!KRamp::SameBits(m_pOffset->m_fValue, m_fBuiltOffset)) {
            rebuild = true;
            m_bOffsetChanged = 1;
        }
        m_fBuiltOffset = m_pOffset->m_fValue;
        if (rebuild) {
            // Cleared before the build, so that an edit arriving while the tables are computed
            // sets it again and leads to another rebuild at the next block.
            m_pData->m_bChanged = 0;
            RenderWave();
            m_bRebuild = 0;
        }
    }

    // The slot numbers 0 to 3 given to GetParamSignal are the indexes into m_bParamModulated and
    // m_pParamCursor below; the two must change together.
    float init = GetParamSignal(0, m_pInit, n);
    float detune = GetParamSignal(1, m_pDetune, n);
    float freq = GetParamSignal(2, m_pFreq, n);
    m_PhaseRamp.SetSteps(2048);
    m_PhaseRamp.SetTarget(m_pPhase->m_fValue);
    GetParamSignal(3, m_pPhase, n, nullptr, true);   // the modulation alone
    EvaluateOutputLevel(n);
    const float* modInit = m_bParamModulated[0] ? m_pParamCursor[0] : nullptr;
    const float* modDetune = m_bParamModulated[1] ? m_pParamCursor[1] : nullptr;
    const float* modFreq = m_bParamModulated[2] ? m_pParamCursor[2] : nullptr;
    const float* modPhase = m_bParamModulated[3] ? m_pParamCursor[3] : nullptr;
    const bool anyModulated = modInit || modDetune || modFreq || modPhase;

    int factor = 1, factorLog2 = 0;
    GetSignalOversampling(&factor, &factorLog2);
    const int O = factor > 1 ? kOversampling : 1;
    const int e = factor > 1 ? kOversamplingLog2 : 0;
    // R is the number of samples rendered per output frame. hf scales an increment back to the
    // two-times rate, so a pitch selects the same tables in both modes.
    const float R = O == 1 ? 2.0f : (float)O;
    const float hf = O > 1 ? (float)(O / 2) : 1.0f;
    const int total = frames * O;

    CMidiEvents* events = m_bTrigger ? GetEvents() : nullptr;
    int countdown = (events ? EventDistance(events, m_iEventCursor, 0, frames) : frames) * O;

    int pitchShift, pitchLast, phaseShift, phaseLast;
    const float* pitch = ReceivedSignalView(m_bHasPitchSignal, m_pPitchSignal, pitchShift, pitchLast);
    const float* phaseSignal = ReceivedSignalView(m_bHasTriggerSignal, m_pTriggerSignal, phaseShift, phaseLast);
    const float defaultHz = (float)g_dNoteFreqTable[kDefaultPitchEntry];
    const float voicePhase = std::isfinite(m_fVoiceContext[0]) ? m_fVoiceContext[0] : 0.0f;
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;

    const float* tables = m_pTables;
    if (!out || frames <= 0 || !tables) {
        if (out)
            for (int i = 0; i < frames; ++i) out[i] = 0.0f;
        ApplyOutputGain(n);
        return EndProcess();
    }

    // Rendering starts kHistory floats into the buffer, leaving the front to the halfband filter.
    float* z = m_fRender + KHalfband::kHistory;
    int64_t phase = (int64_t)(m_lPhase & kPhaseMask);
    float lastPitch = -1.0f;
    // Detune counts in semitones, as 0.0833 is 1/12. The division by the sample rate is folded in
    // here to spare it in the loop.
    float detuneFactor = exp2a(detune * 0.083333336f) / (float)rate;
    float phaseMod = 0.0f;
    float lastRamp = 0.0f, lastMod = 0.0f, lastCyc = 0.0f;
    uint64_t r = 0;
    int64_t inc = 0;
    const float* tA = tables;
    const float* tB = tables;
    float fade = 0.0f;
    int produced = 0;

    for (int j = 0; j < total; ++j) {
        const int i = j >> e;
        bool marked = j == 0;

        if (m_bTrigger) {
            ReadVoiceEvents(
                events, m_iEventCursor, m_iVoiceNumber, i, frames, O, total, countdown,
                [&](int8_t velocity, uint8_t flags) {
                    if (velocity > 0) {
                        // A note with bit 0 of its flags set does not restart the phase while
                        // another note is held.
                        if (!((flags & 1) && m_iHeldNotes > 0)) {
                            float p0 = init * 4096.0f;
                            // Rejects NaN and values too large for the conversion. The mask then
                            // wraps the rest: Init 0.25 starts at sample 1024, and a modulated
                            // -0.25 at 3072.
                            if (!(p0 > -1.0e9f && p0 < 1.0e9f)) p0 = 0.0f;
                            const int64_t pos = (int64_t)p0;
                            phase = (int64_t)(((uint64_t)pos << 32) & kPhaseMask);
                        }
                        if (m_iHeldNotes < 0x40000000) ++m_iHeldNotes;
                    } else if (m_iHeldNotes > -0x40000000) {
                        --m_iHeldNotes;
                    }
                },
                [&](int controller) {
                    // Controller 123 is "all notes off" in MIDI. The local phase is not affected
                    // by the reset.
                    if (controller == 123) Reset();
                });
        }

        // Modulation has one value per output frame, so it is read on the first of the O steps
        // only. The mask needs O to be a power of two.
        if (anyModulated && (j & (O - 1)) == 0) {
            if (modInit) init = modInit[i];
            if (modDetune) {
                detune = modDetune[i];
                detuneFactor = exp2a(detune * 0.083333336f) / (float)rate;
            }
            if (modFreq) freq = modFreq[i];
            if (modPhase) phaseMod = modPhase[i];
            marked = true;
        }

        const float p = pitch ? ReceivedSignalAt(pitch, pitchShift, pitchLast, j, e) : defaultHz;
        m_PhaseRamp.Advance();

        // The read offset: "Phase" in whole table samples, the pushed phase and the voice
        // context in cycles (recomputed only when one of them moved).
        float cyc = voicePhase;
        if (phaseSignal) cyc += ReceivedSignalAt(phaseSignal, phaseShift, phaseLast, j, e);
        if (j == 0 || !KRamp::SameBits(m_PhaseRamp.m_fValue, lastRamp) || !KRamp::SameBits(phaseMod, lastMod) ||
            !KRamp::SameBits(cyc, lastCyc)) {
            lastRamp = m_PhaseRamp.m_fValue;
            lastMod = phaseMod;
            lastCyc = cyc;
            // A Phase of 1 is 2048 samples, half a cycle. Phase 0.5 (1024 samples) with a voice
            // context of 0.25 cycles (another 1024) gives an offset of half a cycle.
            double ro = std::trunc(((double)lastRamp + (double)phaseMod) * 2048.0);
            if (!(ro > -1.0e15 && ro < 1.0e15)) ro = 0.0;
            ro = std::fmod(ro, 4096.0);
            double c = std::isfinite(cyc) ? (double)cyc : 0.0;
            c -= std::floor(c);
            r = (((uint64_t)(int64_t)ro << 32) + (uint64_t)(int64_t)(c * kTwo44)) & kPhaseMask;
        }

        if (marked || !KRamp::SameBits(p, lastPitch)) {
            lastPitch = p;
            const float ratio = freqKnob.Ratio(m_pFreq, freq);
            // S is the increment in cycles per rendered sample; a negative one plays the table
            // backwards. NaN becomes 0, and the limit of one cycle keeps the fixed-point increment
            // within range.
            float S = ratio * p * detuneFactor / R;
            if (!(S == S)) S = 0.0f;
            if (S > 1.0f) S = 1.0f;
            if (S < -1.0f) S = -1.0f;
            // Takes the logarithm of the step in table samples; the small constant keeps it finite
            // at 0. At 48000 Hz, 440 Hz steps by about 18.77 samples, which gives 4.23: table 4
            // with 23 percent of table 5. From 9 upwards both pointers are table 9, so the fade
            // has no effect.
            const float u = log2f(std::fabs(S * hf) * 4096.0f + 4.096e-5f);
            const float U = u > 0.0f ? u : 0.0f;
            const int whole = (int)U;
            const int A = whole < 9 ? whole : 9;
            const int B = A + 1 < 9 ? A + 1 : 9;
            fade = U - (float)whole;
            tA = tables + A * kAdditiveTableSize;
            tB = tables + B * kAdditiveTableSize;
            inc = (int64_t)((double)S * kTwo44);
        }

        const int subs = O == 1 ? 2 : 1;
        for (int s = 0; s < subs; ++s) {
            const uint64_t pos = ((uint64_t)phase + r) & kPhaseMask;
            const float a = ReadTable(tA, pos);
            const float b = ReadTable(tB, pos);
            const float y = a + (b - a) * fade;
            int64_t sum = phase + inc;
            // Lifts a position that ran backwards past the start by whole cycles. An exact 0
            // becomes 2^44 and is brought back to 0 by the next line.
            if (sum <= 0) sum += (((-sum) >> 44) + 1) << 44;
            // At the end of the cycle an increment below about 2^30, a quarter of a table sample,
            // restarts at exactly 0; a larger one keeps its remainder.
            if (sum > (int64_t)kPhaseMask) sum = inc < (int64_t(1) << 30) - 1 ? 0 : (sum & (int64_t)kPhaseMask);
            phase = sum;
            if (O == 1) {
                z[2 * j + s] = y;
            } else {
                float d;
                if (m_Downsampler.Put16(y, &d) && produced < frames) out[produced++] = d;
            }
        }
    }
    // The read offset r is not stored, so it does not build up from block to block.
    m_lPhase = (uint64_t)phase & kPhaseMask;

    if (O == 1) {
        m_Fir.Decimate(z, frames, out);
    } else {
        // Frames for which the downsampler delivered nothing are silenced, so no old buffer
        // content is heard.
        for (; produced < frames; ++produced) out[produced] = 0.0f;
    }

    ApplyOutputGain(n);
    return EndProcess();
}
