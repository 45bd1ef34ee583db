#include "Granular.h"

#include "ModuleResources.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "FastMath.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "KeptParams.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamKinds.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "PlayerRender.h"
#include "PlayerReuse.h"
#include "modules/generators/GeneratorUtil.h"

namespace {

constexpr int kOversampling = 16;
constexpr int kWorkFrames = 256 * 2 * 16;   // M x n internal samples at most
constexpr int kWorkLead = 16;   // room before a channel's values for the half-band filter's memory
static_assert(kWorkLead >= kPlayerHalfBandHistory, "the filter's memory fits before the values");
constexpr int kWorkChannel = kWorkLead + kWorkFrames + 16;
constexpr double kTwo32 = 4294967296.0;
// Frames per internal sample a grain or the playhead may step, and the largest offset of a
// position: together with samples below 2^29 frames no 32.32 position can overflow.
constexpr double kMaxFrameStep = 256.0;
constexpr double kMaxOffset = 1152921504606846976.0;   // 2^60: 2^28 frames in 32.32
constexpr float kEmptyRootHz = 2.0439497f;   // root frequency of an empty entry
constexpr float kDefaultFrequency = 65.406f;   // note 36, the default root key

constexpr ParamTableRow kParams[] = {
    Param(&CGranular::m_pSize, "Size", "Grain Size", kParamKnob, 0.0f, 1.0f, 0.5f),
    Param(&CGranular::m_pRate, "Rate", "Grain Rate", kParamKnob, 0.0f, 1.0f, 0.5f),
    Param(&CGranular::m_pShape, "Shape", "Grain Shape", kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CGranular::m_pSpeed, "Speed", nullptr, kParamKnob, 0.0f, 2.0f, 1.0f),
    Param(&CGranular::m_pFreq, "Freq", nullptr, kParamKnob | kParamRangeIndex | kParamPower, -1.0f, 1.0f, 0.0f)
        .Display(kDisplayPitchMapped, 0.0f, 1200.0f),
    Param(&CGranular::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CGranular::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CGranular::m_pZoom, "Zoom", nullptr, kParamMidiScale, 0.0f, 1.0f, 0.0f),
    Param(&CGranular::m_pScale, "Scale", nullptr, kParamMidiScale, -1.0f, 1.0f, 0.0f),
    Param(&CGranular::m_pPos, "Pos", "Grain Position", kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CGranular::m_pSample, "Sample", "Sample Index", kParamKindCode3, 0.0f, 16.0f, 0.0f),
    Param(&CGranular::m_pSmpTrig, "SmpTrig", "Sample Trigger", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CGranular::m_pMulti, "Multi", "Multisample", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CGranular::m_pPan, "Pan", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CGranular::m_pGrainFreq, "Freq", "Grain Freq", kParamKnob | kParamRangeIndex | kParamPower, -1.0f, 1.0f,
          0.0f)
        .Display(kDisplayPitchMapped, 0.0f, 1200.0f),
    Param(&CGranular::m_pHQ, "HQ", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CGranular::m_pSync, "Sync", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CGranular::m_pSpread, "Stereo", "Stereo Spread", kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CGranular::m_pRandPos, "Pos", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CGranular::m_pRandFreq, "Freq", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CGranular::m_pRandSize, "Size", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CGranular::m_pRandPan, "Pan", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

inline int64_t ToFixed(double frames)
{
    return PlayerToFixed(frames, kMaxFrameStep);
}

inline float Clamp01(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;   // NaN gives 0
}

// One step of a seed and the value it draws, uniform in [2, 4).
inline float Draw(uint32_t& s)
{
    s = s * 196314165u + 907633515u;
    return FloatFromBits((s >> 9) | 0x40000000u);
}

// The pitch offset of a "Freq" knob in octaves, snapped toward zero when its option says so; a
// knob whose units are not a pitch range does not snap. Ratio gives 2^offset from the memo.
struct PitchKnob : generators::KFreqKnob {
    void Setup(const CParam* p)
    {
        range = p->GetPitchRange();
        const int units = p->m_iUnits;
        const int value = (units == 8 || units == 1) ? 0 : p->m_iPower;
        snap = value == 2 ? 1.0f / 12.0f : (value == 1 ? 1.0f / 1200.0f : 1.0f);
        snapping = value != 0;
    }
};

}   // namespace

// The values of one block.
struct CGranular::Block {
    int n;
    int F, M;
    int channels;
    float hostRate;
    bool sync, trigger, multi, manual;
    bool randPos, randFreq, randSize, randPan;
    float posUnmodulated;
    float size, rate, shape, freq, pos, pan, grainFreq, speed, spread;
    const float* mod[9];
    bool anyModulated;
    const float* pitch;
    int pitchShift, pitchLast;
    const float* phase;
    int phaseShift, phaseLast;
    int log2F;
    float voicePhase;
    PitchKnob freqKnob, grainKnob;
    float fadeStep;
    CMidiEvents* events;
    int countdown;
    bool refresh;   // the scheduler values are due
    bool forcePitch;
    float lastF;
    float pitchHz;   // f x 2^x
    // Scheduler values.
    int length;   // L
    int64_t interval;   // I, 16.16
    int64_t decrement;   // D
    float gain;   // 2g
    int64_t speedFixed;
    // Grain values of the pitch step.
    float grainRatio;   // 2^e
    float panBase;
    float steepness;
    int write;
};

// The state a new module starts from: the constructor's, and a reset's for reuse.
void CGranular::StartState()
{
    m_Down[0].Init();
    m_Down[1].Init();
    std::memset(m_fHalfBand, 0, sizeof m_fHalfBand);
    m_PosRamp = KRamp{};
    m_PosRamp.Init(64);
    m_iSeedA = m_iSeedB = 1;
    m_fFade = 0.0f;
    m_iTriggerCount = 0;
    m_iLastTriggerFrame = 0;
    std::memset(m_iNoteStack, 0, sizeof m_iNoteStack);
    std::memset(m_Velocity, 0, sizeof m_Velocity);
    m_iNoteCount = 0;
    m_lPhaseOffset = 0;
    m_fFrequency = kDefaultFrequency;
    m_lPosBase = 0;
    m_iCurSample = 0;
    m_lPlayhead = 0;
    m_bGate = m_bLoopCopy = m_bPlaying = 0;
    m_iDirection = 0;
    m_bStarted = 0;
    m_pGrains = nullptr;
    std::memset(&m_Filler, 0, sizeof m_Filler);
    m_iGrainCount = 0;
    m_lGrainTimer = 0;
    m_pCurData = nullptr;
    m_iCurFrames = 0;
    m_iCurChannels = 1;
    m_fRateRatio = 1.0f;
    m_dPitchBase = 1.0;
    m_fLastPos = -1.0f;
    m_iModeFlag = -1;
    m_iHeld = 0;
    m_pSize = m_pRate = m_pShape = m_pSpeed = m_pFreq = m_pMode = m_pTrigger = nullptr;
    m_pZoom = m_pScale = m_pPos = m_pSmpTrig = m_pMulti = m_pPan = m_pGrainFreq = nullptr;
    m_pHQ = m_pSync = m_pSpread = m_pRandPos = m_pRandFreq = m_pRandSize = m_pRandPan = nullptr;
    PublishShown();
}

// What follows the blocks: the parameters, the names and an empty sample list.
void CGranular::FinishStart()
{
    MakeParams(kParams);

    m_pszType = "Granular";
    m_pszCaption = "Granular";
    m_pszInfo = "";
    m_bStarted = 0;
    EmptyList();
    UpdateSamples();
    m_iFlags |= kMachineStereoChoice | kMachineGenerator | kMachineHostInput;
    m_bSource = 1;
    m_bNoHistory = 1;
    m_iHeld = 0;
    m_iNoteCount = 0;
    m_iVersion = kSampleDataVersion;
}

CGranular::CGranular() : TModule(true, true)
{
    StartState();
    m_pWork = nullptr;
    PostCreate();

    // The grain table and the render buffer come with the module: a render allocates nothing.
    if (ModuleResourcesDeferred()) {
        m_bResourcesReleased = 1;
    } else if (m_GrainBlock.Alloc((unsigned)(sizeof(Grain) * kMaxGrains))) {
        m_pGrains = (Grain*)m_GrainBlock.m_pData;
        std::memset(m_pGrains, 0, sizeof(Grain) * kMaxGrains);
    }
    m_Filler.channels = 1;
    m_Filler.frames = 0;
    m_Filler.steepness = 1.0f;
    if (!ModuleResourcesDeferred()) {
        m_pWork = new (std::nothrow) float[2 * kWorkChannel];
        if (m_pWork) std::memset(m_pWork, 0, sizeof(float) * 2 * kWorkChannel);
    }

    FinishStart();
}

void CGranular::ResetForReuse()
{
    LetGoOfRecords();
    // The parameters are made again on the blocks they have.
    CKeptParams keptParams(*this);
    ResetPlayerBaseForReuse(*this);
    // The constructor's steps, on the kept blocks.
    StartState();
    PostCreate();

    // The grain table and the render buffer: the kept ones zeroed, as new ones are.
    const unsigned grainBytes = (unsigned)(sizeof(Grain) * kMaxGrains);
    if (ModuleResourcesDeferred()) {
        delete[] m_pWork;
        m_pWork = nullptr;
        m_GrainBlock.Free();
        m_bResourcesReleased = 1;
    } else if (m_GrainBlock.m_pData || m_GrainBlock.Alloc(grainBytes)) {
        m_pGrains = (Grain*)m_GrainBlock.m_pData;
        std::memset(m_pGrains, 0, grainBytes);
    }
    m_Filler.channels = 1;
    m_Filler.frames = 0;
    m_Filler.steepness = 1.0f;
    if (!ModuleResourcesDeferred()) {
        if (!m_pWork) m_pWork = new (std::nothrow) float[2 * kWorkChannel];
        if (m_pWork) std::memset(m_pWork, 0, sizeof(float) * 2 * kWorkChannel);
    }

    FinishStart();
}

void CGranular::ReleaseResources()
{
    delete[] m_pWork;
    m_pWork = nullptr;
    m_pGrains = nullptr;
    m_iGrainCount = 0;
    m_GrainBlock.Free();
}

void CGranular::PrepareResources()
{
    if (!m_pGrains && m_GrainBlock.Alloc((unsigned)(sizeof(Grain) * kMaxGrains))) {
        m_pGrains = (Grain*)m_GrainBlock.m_pData;
        std::memset(m_pGrains, 0, sizeof(Grain) * kMaxGrains);
    }
    if (!m_pWork) {
        m_pWork = new (std::nothrow) float[2 * kWorkChannel];
        if (m_pWork) std::memset(m_pWork, 0, sizeof(float) * 2 * kWorkChannel);
    }
    Reset();
}

CGranular::~CGranular()
{
    delete[] m_pWork;
    m_pWork = nullptr;
    m_pGrains = nullptr;
    m_GrainBlock.Free();
}

void CGranular::InitVoice(CMachine* master, int voiceIndex)
{
    // A clone set up before (a spare made ahead, taken by the render) holds its master's
    // records, which stay; a new one holds those of its own constructor, which go.
    const bool shared = m_pMaster && m_pMaster != this;
    CMachine::InitVoice(master, voiceIndex);
    if (!master || master == this) return;
    if (shared)
        LetGoOfRecords();
    else
        DeleteRecords();
    CopySamplesFrom(master);
}

void CGranular::OnListChanged()
{
    m_fFade = 0.0f;
    m_iGrainCount = 0;
    m_lGrainTimer = 0;
    m_iCurSample = 0;
    m_bGate = m_bLoopCopy = 0;
    m_bPlaying = 0;
    m_iDirection = 0;
    m_bStarted = 0;
    m_lPlayhead = 0;
    m_lPosBase = 0;
    m_pCurData = nullptr;
    m_iCurFrames = 0;
    PublishShown();
}

void CGranular::OnListCleared()
{
    m_bStarted = 0;
    m_iDirection = 0;
    m_fLastPos = -1.0f;
    m_iModeFlag = -1;
}

void CGranular::Reset()
{
    CMachine::Reset();
    m_bPlaying = 0;
    m_lPlayhead = 0;
    m_iSeedA = m_iSeedB = 1;
    m_lPhaseOffset = 0;
    m_iTriggerCount = 0;
    m_iLastTriggerFrame = 0;
    m_iGrainCount = 0;
    m_lGrainTimer = 0;
    std::memset(m_Velocity, 0, sizeof m_Velocity);
    m_iNoteCount = 0;
    m_fFrequency = kDefaultFrequency;
    PublishShown();
}

void CGranular::PublishShown()
{
    m_iShownSample = m_iCurSample;
    m_lShownBase = m_lPosBase;
    m_lShownPlayhead = m_lPlayhead;
    m_iShownTriggerFrame = m_iLastTriggerFrame;
    m_iShownTriggers.store(m_iTriggerCount, std::memory_order_release);
    PublishHeldKey(PlayerHeldKeyWord(*this));
}

double CGranular::GetPlaybackInfo(int index, float renderRate)
{
    m_iCurSample = index;
    const CSampleInfo* r = index >= 0 && index < m_nSamples && index < kMaxSamples ? m_pSamples[index] : nullptr;
    m_pCurData = nullptr;
    m_iCurFrames = 0;
    m_iCurChannels = 1;
    m_fRateRatio = 1.0f;
    m_dPitchBase = renderRate / kEmptyRootHz;
    if (!r) return m_dPitchBase;
    const uint32_t frames = r->m_nBits == 32 ? r->PlayableFrames() : 0;
    m_iCurFrames = (int)(frames > 0x7fffffffu ? 0x7fffffffu : frames);
    m_iCurChannels = r->m_nChannels == 2 ? 2 : 1;
    m_pCurData = m_iCurFrames > 0 ? (const float*)r->Data() : nullptr;
    if (r->m_nSampleRate != 0) {
        m_fRateRatio = renderRate / (float)r->m_nSampleRate;
        m_dPitchBase = renderRate / (double)g_fMidiNoteFreq[r->m_nRootKey & 127];
    }
    return m_dPitchBase;
}

void CGranular::TriggerVoice(int flags)
{
    if ((flags & 1) && m_iHeld > 0) {
        ++m_iHeld;
        return;
    }
    const CSampleInfo* r = m_iCurSample >= 0 && m_iCurSample < m_nSamples && m_iCurSample < kMaxSamples
        ? m_pSamples[m_iCurSample]
        : nullptr;
    if (r && r->m_bLoop) m_bGate = m_bLoopCopy = 1;
    m_lPlayhead = 0;
    m_bPlaying = 1;
    m_iDirection = 1;
    ++m_iTriggerCount;
    m_iLastTriggerFrame = 0;
    ++m_iHeld;
    m_lGrainTimer = 0;
}

void CGranular::FetchFourPoints(const float* data, int64_t n, int64_t frames, int s, int ch, float out[4])
{
    if (!data || frames <= 0) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    // The last frame read is the second-to-last one (a grain past the end holds it); a sample
    // of one frame holds its only frame.
    const int64_t top = frames >= 2 ? frames - 2 : 0;
    for (int j = 0; j < 4; ++j) {
        int64_t f = n + j;
        f = f < 0 ? 0 : (f > top ? top : f);
        out[j] = data[(f << s) + ch];
    }
}

void CGranular::ReleaseGrains()
{
    for (int g = 0; g < m_iGrainCount; ++g) m_pGrains[g].released = 1;
}

// ---------------------------------------------------------------------------------------
// The scheduler and the grains.

void CGranular::Refresh(Block& b)
{
    const float hostM = b.hostRate * (float)b.M;
    int length = (int)(hostM * (0.199f * Clamp01(b.size) + 0.001f));
    if (length < 1) length = 1;
    b.length = length;
    int64_t interval = (int64_t)((65536.0f * hostM) / exp2a(9.965784f * Clamp01(b.rate)));
    if (interval < 1) interval = 1;
    b.interval = interval;
    int64_t d = 65536;
    if (b.sync) {
        const double step = (double)SafeStepLength();
        double a = (double)interval / (4.0 * (step > 1.0 ? step : 1.0));
        if (a > 65536.0) {
            double parts = std::ceil(a / 65536.0);
            parts = parts < 1.0 ? 1.0 : (parts > 64.0 ? 64.0 : parts);
            a = a / parts;
        } else {
            a = a * std::floor(65536.0 / a);
        }
        d = (int64_t)a;
        if (d < 1) d = 1;
    }
    b.decrement = d;
    float o = (float)(length - (int)(interval >> 16)) / (float)length;
    o = o > 0.0f ? o : 0.0f;
    b.gain = 2.0f * (1.0f - 0.5f * o * o);
    if (b.manual) {
        b.speedFixed = 0;
    } else {
        float sp = b.speed;
        if (!(sp == sp)) sp = 0.0f;
        b.speedFixed = ToFixed((double)(sp / (float)b.M));
    }
}

void CGranular::StartGrain(Block& b)
{
    if (!m_pCurData || m_iCurFrames <= 0 || m_iGrainCount >= kMaxGrains || !m_pGrains) return;
    float p = b.pitchHz * b.grainRatio;
    if (b.randFreq) p = p - 0.3f + 0.1f * Draw(m_iSeedA);
    int len = b.length;
    if (b.randSize) len = len + (int)((Draw(m_iSeedB) - 3.0f) * (float)b.length / 2.0f);
    if (len < 1) len = 1;
    float q = m_fRateRatio * (float)b.M * b.hostRate / p;
    if (!(std::fabs(q) >= 1e-5f)) q = q < 0.0f ? -1e-5f : 1e-5f;   // NaN too
    const int64_t increment = ToFixed((double)(float)(m_dPitchBase / (double)q));
    int64_t s0 = m_lPosBase;
    if (!b.manual) s0 += m_lPlayhead;
    if (b.randPos) s0 += (int64_t)(int)(100.0f * Draw(m_iSeedA) - 300.0f) * 4294967296LL;
    float pan = b.randPan ? b.panBase + 0.25f * Draw(m_iSeedB) : b.pan;
    pan = pan > -1.0f ? (pan < 1.0f ? pan : 1.0f) : -1.0f;   // NaN gives -1
    const int64_t spreadUnit = ((int64_t)b.hostRate / 40) << 32;
    double offset = (double)((float)spreadUnit * b.spread);
    if (!(offset == offset)) offset = 0.0;
    offset = offset > kMaxOffset ? kMaxOffset : (offset < -kMaxOffset ? -kMaxOffset : offset);

    Grain& g = m_pGrains[m_iGrainCount++];
    g.left = s0 > 0 ? s0 : 0;
    const int64_t right = s0 + (int64_t)offset;
    g.right = right > 0 ? right : 0;
    g.increment = increment;
    g.data = m_pCurData;
    g.channels = m_iCurChannels;
    g.frames = m_iCurFrames;
    g.remaining = len;
    g.steepness = b.steepness;
    g.phase = 0.0f;
    g.phaseStep = 1.0f / (float)len;
    g.pan = pan;
    g.gain = b.gain;
    g.released = 0;
}

namespace {

typedef int KInt4 __attribute__((vector_size(16)));
typedef uint32_t KUInt4 __attribute__((vector_size(16)));
#ifdef __clang__
#define GRAIN_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define GRAIN_SHUFFLE(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, KInt4{i0, i1, i2, i3})
#endif

inline KFloat4 Splat(float x)
{
    return KFloat4{x, x, x, x};
}

inline KFloat4 Load4(const float* p)
{
    KFloat4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The fractions of four 32.32 positions as floats in [0, 1): each 32-bit fraction is the exact
// sum of its upper and lower 16 bits, rounded to a float once (as a direct conversion rounds
// it), then scaled by 2^-32 (exact).
inline KFloat4 Fractions(int64_t a, int64_t b, int64_t c, int64_t d)
{
    const KUInt4 x = {(uint32_t)a, (uint32_t)b, (uint32_t)c, (uint32_t)d};
    const KFloat4 high = __builtin_convertvector((KInt4)(x >> 16), KFloat4);
    const KFloat4 low = __builtin_convertvector((KInt4)(x & 0xffffu), KFloat4);
    return (high * 65536.0f + low) * (1.0f / 4294967296.0f);
}

// The four interpolation points of one channel at a 32.32 position, as one vector; the points
// come straight from the data while four whole frames lie before the last one.
__attribute__((always_inline)) inline KFloat4 Points(const CGranular::Grain& g, int64_t pos, int ch)
{
    const int64_t n = pos >> 32;
    if (n >= 0 && n + 3 < (int64_t)g.frames - 1) {
        if (g.channels == 1) return Load4(g.data + n);
        // Frames n .. n + 3 of a stereo sample: two vectors, then one channel's values.
        const float* d = g.data + (n << 1);
        const KFloat4 a = Load4(d), b = Load4(d + 4);
        return ch == 0 ? GRAIN_SHUFFLE(a, b, 0, 2, 4, 6) : GRAIN_SHUFFLE(a, b, 1, 3, 5, 7);
    }
    if (g.frames <= 0) return Splat(0.0f);   // the filler lanes
    float p[4];
    CGranular::FetchFourPoints(g.data, n, g.frames, g.channels - 1, ch, p);
    return KFloat4{p[0], p[1], p[2], p[3]};
}

// Both reads of a grain whose left and right positions agree (no "Stereo Spread"): one bounds
// check, one set of loads; a mono sample gives the right read the left one's points.
__attribute__((always_inline)) inline void PointsTogether(const CGranular::Grain& g, KFloat4& left, KFloat4& right)
{
    const int64_t n = g.left >> 32;
    if (n >= 0 && n + 3 < (int64_t)g.frames - 1) {
        if (g.channels == 1) {
            left = right = Load4(g.data + n);
        } else {
            const float* d = g.data + (n << 1);
            const KFloat4 a = Load4(d), b = Load4(d + 4);
            left = GRAIN_SHUFFLE(a, b, 0, 2, 4, 6);
            right = GRAIN_SHUFFLE(a, b, 1, 3, 5, 7);
        }
        return;
    }
    left = Points(g, g.left, 0);
    right = Points(g, g.right, g.channels - 1);
}

// Rows of four lanes' values to columns: out[q] holds value q of every lane.
__attribute__((always_inline)) inline void Transpose(const KFloat4 r[4], KFloat4 out[4])
{
    const KFloat4 t0 = GRAIN_SHUFFLE(r[0], r[1], 0, 4, 1, 5);
    const KFloat4 t1 = GRAIN_SHUFFLE(r[2], r[3], 0, 4, 1, 5);
    const KFloat4 t2 = GRAIN_SHUFFLE(r[0], r[1], 2, 6, 3, 7);
    const KFloat4 t3 = GRAIN_SHUFFLE(r[2], r[3], 2, 6, 3, 7);
    out[0] = GRAIN_SHUFFLE(t0, t1, 0, 1, 4, 5);
    out[1] = GRAIN_SHUFFLE(t0, t1, 2, 3, 6, 7);
    out[2] = GRAIN_SHUFFLE(t2, t3, 0, 1, 4, 5);
    out[3] = GRAIN_SHUFFLE(t2, t3, 2, 3, 6, 7);
}

inline KFloat4 Hermite4(KFloat4 y0, KFloat4 y1, KFloat4 y2, KFloat4 y3, KFloat4 t)
{
    const KFloat4 half = Splat(0.5f);
    const KFloat4 c1 = half * (y2 - y0);
    const KFloat4 c3 = half * (y3 - y0) + Splat(1.5f) * (y1 - y2);
    const KFloat4 c2 = y0 - y1 + c1 - c3;
    return ((c3 * t + c2) * t + c1) * t + y1;
}

// The window steepness, phase, phase step and pan of a grain lie side by side in its record.
static_assert(offsetof(CGranular::Grain, phase) == offsetof(CGranular::Grain, steepness) + 4 &&
                  offsetof(CGranular::Grain, phaseStep) == offsetof(CGranular::Grain, steepness) + 8 &&
                  offsetof(CGranular::Grain, pan) == offsetof(CGranular::Grain, steepness) + 12,
              "grain window fields");

// One group of four lanes mixed into the sums (the lanes written out one by one, so that the
// compiler keeps every row in a register).
template <int C>
__attribute__((always_inline)) inline void MixGroup(const CGranular::Grain* g0, const CGranular::Grain* g1,
                                                    const CGranular::Grain* g2, const CGranular::Grain* g3, float fade,
                                                    KFloat4& accL, KFloat4& accR)
{
    // The four lanes' points as rows, turned into columns.
    KFloat4 rows[4], rowsR[4], y[4], yr[4];
    const KFloat4 t = Fractions(g0->left, g1->left, g2->left, g3->left);
    KFloat4 tr = t;
    if (C == 2) {
        if (g0->left == g0->right && g1->left == g1->right && g2->left == g2->right && g3->left == g3->right) {
            PointsTogether(*g0, rows[0], rowsR[0]);
            PointsTogether(*g1, rows[1], rowsR[1]);
            PointsTogether(*g2, rows[2], rowsR[2]);
            PointsTogether(*g3, rows[3], rowsR[3]);
        } else {
            rows[0] = Points(*g0, g0->left, 0);
            rows[1] = Points(*g1, g1->left, 0);
            rows[2] = Points(*g2, g2->left, 0);
            rows[3] = Points(*g3, g3->left, 0);
            rowsR[0] = Points(*g0, g0->right, g0->channels - 1);
            rowsR[1] = Points(*g1, g1->right, g1->channels - 1);
            rowsR[2] = Points(*g2, g2->right, g2->channels - 1);
            rowsR[3] = Points(*g3, g3->right, g3->channels - 1);
            tr = Fractions(g0->right, g1->right, g2->right, g3->right);
        }
        Transpose(rowsR, yr);
    } else {
        rows[0] = Points(*g0, g0->left, 0);
        rows[1] = Points(*g1, g1->left, 0);
        rows[2] = Points(*g2, g2->left, 0);
        rows[3] = Points(*g3, g3->left, 0);
    }
    Transpose(rows, y);
    // Steepness, phase, phase step and pan of the four lanes, as columns.
    KFloat4 fields[4], cols[4];
    fields[0] = Load4(&g0->steepness);
    fields[1] = Load4(&g1->steepness);
    fields[2] = Load4(&g2->steepness);
    fields[3] = Load4(&g3->steepness);
    Transpose(fields, cols);
    const KFloat4 k = cols[0], ph = cols[1], pan = cols[3];
    const KFloat4 amp = {(g0->released ? fade : 1.0f) * g0->gain, (g1->released ? fade : 1.0f) * g1->gain,
                         (g2->released ? fade : 1.0f) * g2->gain, (g3->released ? fade : 1.0f) * g3->gain};
    const KFloat4 left = Hermite4(y[0], y[1], y[2], y[3], t);
    // Window: k x (1 - |2 phase - 1|), limited to 0..1.
    KFloat4 w = Splat(2.0f) * ph - Splat(1.0f);
    w = w < Splat(0.0f) ? -w : w;
    w = k * (Splat(1.0f) - w);
    w = w > Splat(0.0f) ? w : Splat(0.0f);
    w = w < Splat(1.0f) ? w : Splat(1.0f);
    const KFloat4 a = amp * w;
    const KFloat4 third = Splat(1.0f / 3.0f), fourThirds = Splat(4.0f / 3.0f);
    const KFloat4 pl = pan + Splat(1.0f);
    accL += a * (fourThirds - pl * pl * third) * left;
    if (C == 2) {
        const KFloat4 right = Hermite4(yr[0], yr[1], yr[2], yr[3], tr);
        const KFloat4 pr = pan - Splat(1.0f);
        accR += a * (fourThirds - pr * pr * third) * right;
    }
}

// A grain's step to the next internal sample; false once it has played its last one.
__attribute__((always_inline)) inline bool AdvanceGrain(CGranular::Grain& g)
{
    g.left += g.increment;
    g.right += g.increment;
    g.phase += g.phaseStep;
    return --g.remaining > 0;
}

}   // namespace

template <int C>
void CGranular::MixAndCompact(Block&, float* sumL, float* sumR)
{
    bool anyDead = false;
    KFloat4 accL = Splat(0.0f), accR = Splat(0.0f);
    const int count = m_iGrainCount;
    const float fade = m_fFade;
    Grain* const grains = m_pGrains;
    int base = 0;
    for (; base + 4 <= count; base += 4) {
        Grain* const g = grains + base;
        MixGroup<C>(g, g + 1, g + 2, g + 3, fade, accL, accR);
        const bool a0 = AdvanceGrain(g[0]), a1 = AdvanceGrain(g[1]), a2 = AdvanceGrain(g[2]), a3 = AdvanceGrain(g[3]);
        anyDead |= !(a0 & a1 & a2 & a3);
    }
    if (base < count) {
        // The last one to three grains, with filler lanes that read nothing and add +0.
        const Grain* const g = grains + base;
        const int rest = count - base;   // 1 to 3
        MixGroup<C>(g, rest > 1 ? g + 1 : &m_Filler, rest > 2 ? g + 2 : &m_Filler, &m_Filler, fade, accL, accR);
        for (int j = base; j < count; ++j) anyDead |= !AdvanceGrain(grains[j]);
    }
    *sumL = (accL[0] + accL[1]) + (accL[2] + accL[3]);
    if (C == 2) *sumR = (accR[0] + accR[1]) + (accR[2] + accR[3]);

    // Compaction: a dead grain's slot takes the grain at the end of the table; a grain moved
    // this way is looked at again only at the next internal sample. A slot is examined before
    // anything moves into it, so its count of remaining samples still tells whether the grain
    // that played there lives.
    if (!anyDead) return;
    int live = count;
    for (int b = 0; b < live; b += 4) {
        for (int j = 0; j < 4; ++j) {
            const int slot = b + j;
            if (slot >= live) break;
            if (grains[slot].remaining <= 0) {
                grains[slot] = grains[live - 1];
                --live;
            }
        }
    }
    m_iGrainCount = live;
}

void CGranular::NoteOn(Block& b, int8_t velocity, uint8_t flags)
{
    m_fFade = 1.0f;
    ReleaseGrains();
    const int key = PlayerKeyOfFrequency(m_fFrequency);
    PushPlayerNote(*this, key, velocity);
    if (b.multi) {
        const int idx = KeyMapSample(key, velocity);
        if (idx >= 0) GetPlaybackInfo(idx, b.hostRate * (float)b.F);
    }
    TriggerVoice(flags);
    b.refresh = true;
}

void CGranular::NoteOff(Block& b)
{
    m_iNoteCount = m_iNoteCount > 0 ? m_iNoteCount - 1 : 0;
    if (m_iHeld > 0) --m_iHeld;
    b.refresh = true;
    if (m_iHeld == 0) m_bGate = m_bLoopCopy = 0;
}

template <int F, int M, int C>
void CGranular::RenderSteps(Block& b, float* outL, float* outR)
{
    constexpr int kPerStep = M / F;
    const int total = F * b.n;
    const CSampleInfo* rec = nullptr;
    for (int i = 0; i < total; ++i) {
        const int host = F == 1 ? i : i / F;
        // 1. Modulated values, once per host-rate sample; the scheduler when due.
        if (b.anyModulated && (F == 1 || (i & (F - 1)) == 0)) {
            float* const field[9] = {&b.size, &b.rate,      &b.shape, &b.freq,  nullptr,
                                     &b.pan,  &b.grainFreq, &b.speed, &b.spread};
            for (int s = 0; s < 9; ++s) {
                if (!b.mod[s]) continue;
                if (s == 4) {
                    m_PosRamp.SetTarget(b.mod[4][host]);
                } else {
                    *field[s] = b.mod[s][host];
                }
            }
            b.forcePitch = true;
            b.refresh = true;
        }
        if (b.refresh) {
            Refresh(b);
            b.refresh = false;
        }
        // 2. Pitch and phase.
        float f;
        if (b.pitch) {
            const int j = (int)(((int64_t)i << b.pitchShift) >> b.log2F);
            f = b.pitch[j < b.pitchLast ? j : b.pitchLast];
        } else {
            f = (float)((double)b.hostRate * F / m_dPitchBase);
        }
        m_fFrequency = f;
        float phase = 0.0f;
        if (b.phase) {
            const int j = (int)(((int64_t)i << b.phaseShift) >> b.log2F);
            phase = b.phase[j < b.phaseLast ? j : b.phaseLast];
        }
        phase += b.voicePhase;
        // 3. The module's pitch.
        if (b.forcePitch || !KRamp::SameBits(f, b.lastF)) {
            b.pitchHz = f * b.freqKnob.Ratio(m_pFreq, b.freq);
            m_fFrequency = b.pitchHz;
            b.lastF = f;
            b.forcePitch = false;
        }
        // 4. Notes, or the free-running start.
        if (b.trigger) {
            generators::ReadVoiceNotes(b.events, m_iEventCursor, m_iVoiceNumber, host, b.n, F, total, b.countdown,
                                       [&](int8_t velocity, uint8_t flags) {
                                           if (velocity > 0) {
                                               NoteOn(b, velocity, flags);
                                           } else {
                                               NoteOff(b);
                                           }
                                       });
        } else if (!m_bStarted) {
            m_iHeld = 0;
            m_fFade = 1.0f;
            ReleaseGrains();
            TriggerVoice(0);
            m_bStarted = 1;
            b.refresh = true;
        }
        rec = m_iCurSample >= 0 && m_iCurSample < m_nSamples ? m_pSamples[m_iCurSample] : nullptr;
        // 5. The phase offset of this step.
        if (phase == 0.0f) {
            m_lPhaseOffset = 0;   // what the product below gives for no phase
        } else {
            double po = (double)phase * kTwo32 * m_dPitchBase;
            if (!(po == po)) po = 0.0;
            po = po > kMaxOffset ? kMaxOffset : (po < -kMaxOffset ? -kMaxOffset : po);
            m_lPhaseOffset = (int64_t)po / M * (m_iDirection < 0 ? -1 : (m_iDirection > 0 ? 1 : 0));
        }
        // 6. "Grain Position".
        m_PosRamp.Advance();
        const float pv = m_PosRamp.m_fValue;
        if (!KRamp::SameBits(pv, m_fLastPos)) {
            const float p = b.manual ? pv : pv - b.posUnmodulated;
            double base = (double)(m_iCurFrames > 0 ? m_iCurFrames - 1 : 0) * (double)p * kTwo32;
            if (!(base == base)) base = 0.0;
            base = base > kMaxOffset ? kMaxOffset : (base < -kMaxOffset ? -kMaxOffset : base);
            m_lPosBase = (int64_t)base;
            m_fLastPos = pv;
        }
        // 7. Grain values, then the internal samples of this step.
        b.grainRatio = b.grainKnob.Ratio(m_pGrainFreq, b.grainFreq);
        b.panBase = b.pan - 0.75f;
        const float sh = 1.0f - Clamp01(b.shape);
        b.steepness = 1.0f + 9.0f * sh * sh;
        for (int s = 0; s < kPerStep; ++s) {
            m_lPlayhead += m_lPhaseOffset;
            if (m_bPlaying) {
                if (m_lGrainTimer <= 0) {
                    StartGrain(b);
                    m_lGrainTimer = b.interval;
                }
                m_lGrainTimer -= b.decrement;
            }
            float l = 0.0f, r = 0.0f;
            if (m_iGrainCount > 0) MixAndCompact<C>(b, &l, &r);
            outL[b.write] = l;
            if (C == 2) outR[b.write] = r;
            ++b.write;
            m_lPlayhead -= m_lPhaseOffset;

            m_fFade -= b.fadeStep;
            if (m_fFade < 0.0f) m_fFade = 0.0f;
            if (m_bPlaying) m_lPlayhead += b.speedFixed;
            const int64_t f0 = m_lPlayhead >> 32;
            if (rec && rec->m_bLoop && m_bGate && f0 > (int64_t)rec->m_nLoopEnd) {
                // Records are sanitised: the loop lies inside the frames.
                int64_t start = (int64_t)rec->m_nLoopStart;
                if (start >= m_iCurFrames) start = m_iCurFrames > 0 ? m_iCurFrames - 1 : 0;
                m_lPlayhead = (start << 32) | (m_lPlayhead & 0xffffffffLL);
                ++m_iTriggerCount;
                m_iLastTriggerFrame = (int)start;
            }
            if ((m_lPlayhead >> 32) >= (int64_t)m_iCurFrames) m_bPlaying = 0;
            if (m_lPlayhead < 0) m_lPlayhead = 0;
        }
    }
}

void CGranular::OutputStage(Block& b, int channels)
{
    if (b.M == 1) return;   // written in place
    CSignalBuffer* o = m_pOutput;
    for (int ch = 0; ch < channels; ++ch)
        PlayerDecimate(m_pWork + ch * kWorkChannel + kWorkLead, b.M * b.n, b.M == 2 * b.F, b.F, m_fHalfBand[ch],
                       m_Down[ch], ch == 0 ? o->m_pLeft : o->m_pRight, b.n);
}

void CGranular::RenderPlayback(int n)
{
    CSignalBuffer* o = m_pOutput;
    Block b;
    std::memset(&b, 0, sizeof b);
    b.n = n;
    b.channels = o->m_iChannels == 2 ? 2 : 1;
    m_bLoopCopy = m_bGate;
    int factor = 1, log2 = 0;
    GetSignalOversampling(&factor, &log2);
    b.F = factor > 1 ? kOversampling : 1;
    b.log2F = b.F > 1 ? 4 : 0;
    const bool hq = m_pHQ->m_fValue != 0.0f;
    b.M = hq ? 2 * b.F : b.F;
    b.hostRate = (float)(g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate);

    b.sync = m_pSync->m_fValue != 0.0f;
    b.trigger = m_pTrigger->m_fValue != 0.0f;
    if (b.trigger) m_bStarted = 0;
    b.multi = m_pMulti->m_fValue != 0.0f;
    const int mode = m_pMode->m_fValue != 0.0f ? 1 : 0;
    if (mode != m_iModeFlag) {
        m_iModeFlag = mode;
        m_fLastPos = -2.0f;
    }
    b.manual = mode == 1;
    b.randPos = m_pRandPos->m_fValue != 0.0f;
    b.randFreq = m_pRandFreq->m_fValue != 0.0f;
    b.randSize = m_pRandSize->m_fValue != 0.0f;
    b.randPan = m_pRandPan->m_fValue != 0.0f;
    b.posUnmodulated = m_pPos->m_fValue;
    b.size = GetParamSignal(0, m_pSize, n);
    b.rate = GetParamSignal(1, m_pRate, n);
    b.shape = GetParamSignal(2, m_pShape, n);
    b.freq = GetParamSignal(3, m_pFreq, n);
    b.pos = GetParamSignal(4, m_pPos, n);
    m_PosRamp.SetTarget(b.pos);
    b.pan = GetParamSignal(5, m_pPan, n);
    b.grainFreq = GetParamSignal(6, m_pGrainFreq, n);
    b.speed = GetParamSignal(7, m_pSpeed, n);
    b.spread = GetParamSignal(8, m_pSpread, n);
    b.anyModulated = ModulatedSlots(b.mod, 9);
    EvaluateOutputLevel(n);

    b.pitch = generators::ReceivedSignalView(m_bHasPitchSignal, m_pPitchSignal, b.pitchShift, b.pitchLast);
    b.phase = generators::ReceivedSignalView(m_bHasTriggerSignal, m_pTriggerSignal, b.phaseShift, b.phaseLast);
    b.voicePhase = m_fVoiceContext[0];

    b.events = GetEvents();
    b.countdown = (b.events ? generators::EventDistance(b.events, m_iEventCursor, 0, n) : n) * b.F;
    b.freqKnob.Setup(m_pFreq);
    b.grainKnob.Setup(m_pGrainFreq);
    m_pFreq->m_fExpKey = -1000.0f;
    m_pGrainFreq->m_fExpKey = -1000.0f;
    // With "Multisample" on the sample a note picked holds until the next note.
    int index = b.multi ? m_iCurSample : PlayerToInt(m_pSample->m_fValue);
    index = index >= m_nSamples ? m_nSamples - 1 : index;
    index = index < 0 ? 0 : index;
    GetPlaybackInfo(index, b.hostRate * (float)b.F);
    m_PosRamp.SetSteps((int)(b.hostRate * (float)b.F) / 50);
    b.fadeStep = 100.0f / ((float)b.M * b.hostRate);
    b.refresh = true;
    b.forcePitch = true;

    if (m_nSamples <= 0 || !m_pGrains || !m_pWork) {
        ClearOutput(n);   // nothing to play from
        PublishShown();
        return;
    }
    float* l = o->m_pLeft;
    float* r = o->m_pRight;
    if (b.M > 1) {
        l = m_pWork + kWorkLead;
        r = m_pWork + kWorkChannel + kWorkLead;
    }
    // The step loop of the block's F (1 or 16), M (F or 2 F with "HQ") and channel count.
    using Steps = void (CGranular::*)(Block&, float*, float*);
    static constexpr Steps kSteps[2][2][2] = {
        {{&CGranular::RenderSteps<1, 1, 1>, &CGranular::RenderSteps<1, 1, 2>},
         {&CGranular::RenderSteps<1, 2, 1>, &CGranular::RenderSteps<1, 2, 2>}},
        {{&CGranular::RenderSteps<16, 16, 1>, &CGranular::RenderSteps<16, 16, 2>},
         {&CGranular::RenderSteps<16, 32, 1>, &CGranular::RenderSteps<16, 32, 2>}},
    };
    (this->*kSteps[b.F != 1][hq][b.channels == 2])(b, l, r);
    OutputStage(b, b.channels);
    PublishShown();
}

void CGranular::OnSkippedBlock()
{
    m_PosRamp.SetIdle();
}
