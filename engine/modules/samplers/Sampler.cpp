/*
 * Plays the sample list's records with one voice, optionally crossfading from the state it leaves.
 * Per block, RenderPlayback gathers the settings into a Pass and runs RenderPass once per output
 * channel, restoring the saved voice before the right one so both cover the same time; OutputStage
 * then decimates oversampled values. Inside a pass, RenderSteady takes undisturbed stretches and
 * the per-step loop the rest, and the two must agree bit for bit. Positions and steps are 32.32
 * fixed point in frames. GetPlaybackInfo, SetRegion and TriggerVoice belong in that order, since
 * each uses what the one before has set.
 */
#include "Sampler.h"

#include <cmath>
#include <cstring>
#include <new>

#include "FastMath.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "KeptParams.h"
#include "MidiEvents.h"
#include "ModuleResources.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "PlayerRender.h"
#include "PlayerReuse.h"
#include "modules/generators/GeneratorUtil.h"

namespace {

constexpr int kOversampling = 16;
constexpr int kWorkFrames = 256 * 2 * 16;   // h x k x 256 values at most
constexpr int kWorkLead = 16;   // room before the pass's values for the half-band filter's memory
static_assert(kWorkLead >= kPlayerHalfBandHistory, "the filter's memory fits before the values");
constexpr double kTwo32 = 4294967296.0;
constexpr double kMaxFrameStep = 1048576.0;   // frames per sub-sample a step may take
constexpr float kEmptyRootHz = 2.0439497f;   // root frequency of an empty entry

// The row order is not the slot order of the modulated values: GetParamSignal and Pass::mod number
// them Start 0, Length 1, Delta 2, Freq 3, Pos 4, Sample 5.
constexpr ParamTableRow kParams[] = {
    Param(&CSampler::m_pStart, "Start", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CSampler::m_pFreq, "Freq", nullptr, kParamKnob | kParamRangeIndex | kParamPower | kParamOldFields, -1.0f,
          1.0f, 0.0f)
        .Display(kDisplayPitchMapped, 0.0f, 1200.0f),
    Param(&CSampler::m_pLoop, "Loop", nullptr, kParamKindSwitch, 0.0f, 3.0f, 0.0f),
    Param(&CSampler::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CSampler::m_pLength, "Length", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CSampler::m_pDelta, "Delta", nullptr, kParamKnob | kParamOfferTempoSync, -1.0f, 1.0f, 0.0f),
    Param(&CSampler::m_pZoom, "Zoom", nullptr, kParamMidiScale, 0.0f, 1.0f, 0.0f),
    Param(&CSampler::m_pScale, "Scale", nullptr, kParamMidiScale, -1.0f, 1.0f, 0.0f),
    Param(&CSampler::m_pPos, "Pos", "Position", kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CSampler::m_pSample, "Sample", "Sample Index", kParamModulatable | kParamKindCode3, 1.0f, 1.001f, 1.0f),
    Param(&CSampler::m_pSmpTrig, "SmpTrig", "Sample Trigger", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CSampler::m_pMulti, "Multi", "Multisample", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CSampler::m_pRamp, "Ramp", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CSampler::m_pHQ, "HQ", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

inline int64_t ToFixed(double frames)
{
    return PlayerToFixed(frames, kMaxFrameStep);
}

// Looks a fade level up in a table of 8192 entries: x = 0.5 gives 4095.5 and so entry 4095.
// Without the table x itself is returned, which makes the fade linear.
inline float Curve(float x)
{
    const float* t = g_LookupTables.m_pExpCurve;
    if (!t) return x;
    int i = (int)(x * 8191.0f);
    i = i < 0 ? 0 : (i > 8191 ? 8191 : i);
    return t[i];
}

// 4-point Hermite interpolation between x1 and x2 at t in [0, 1).
inline float Hermite(float x0, float x1, float x2, float x3, float t)
{
    // At t = 0 the polynomial gives x1 and at t = 1 its terms add up to x2, so neighbouring
    // stretches join without a step. x0 and x3 only shape the slope at the two ends.
    const float c1 = (x2 - x0) * 0.5f;
    const float c3 = (x3 - x0) * 0.5f + (x1 - x2) * 1.5f;
    const float c2 = x0 - x1 + c1 - c3;
    return ((c3 * t + c2) * t + c1) * t + x1;
}

}   // namespace

// The values one pass reads, set up once per block.
struct CSampler::Pass {
    int n;   // output frames
    int k;   // signal factor
    int h;   // HQ factor
    float hostRate;
    float renderRate;
    bool trigger, smpTrig, multi, ramp, tempoSync;
    float start, length, delta, freq, pos, sample;
    const float* mod[6];   // modulated slots 0..5, or null
    bool anyModulated;
    const float* pitch;
    // A render step i reads the received signal at (i << shift) / k, held at the last index once
    // the signal is shorter than that.
    int pitchShift, pitchLast;
    const float* phase;
    int phaseShift, phaseLast;
    float voicePhase;
    float rangeFactor;
    float snap;
    bool snapping;
    float fadeStep;
    float defaultHz;
    // The frequency m_lStep was last computed for; a step with the same bits keeps the step
    // length.
    float cachedHz;
    // False forces ComputeStep even at an unchanged frequency, needed when the entry, Delta or the
    // direction may have changed.
    bool stepValid;
    // Set by a note or a free-running start: the next step sets the region again and computes a
    // new step length.
    bool reeval;
    CMidiEvents* events;
    // Render steps, not output frames, until the events must be looked at again: an event 10
    // frames ahead at k = 16 gives 160.
    int countdown;
    int write;   // next value of the pass
};

// The state a new module starts from: the constructor's, and a reset's for reuse.
void CSampler::StartState()
{
    m_Down[0].Init();
    m_Down[1].Init();
    std::memset(m_fHalfBand, 0, sizeof m_fHalfBand);
    m_PosRamp = KRamp{};
    m_PosRamp.Init(64);
    m_iHQ = 1;
    m_iTriggerCount = 0;
    m_iLastTriggerFrame = 0;
    std::memset(m_iNoteStack, 0, sizeof m_iNoteStack);
    std::memset(m_Velocity, 0, sizeof m_Velocity);
    m_iNoteCount = 0;
    m_lPhaseOffset = 0;
    m_fFrequency = 65.406f;
    std::memset(&m_Voice, 0, sizeof m_Voice);
    // Runs after the voice, the trigger fields and the note stack are cleared, because it copies
    // them out for display.
    PublishShown();
    m_iChannel = 0;
    m_iLastSampleIndex = -1;
    m_bLoopActive = 0;
    m_lStep = 0;
    m_iStartFrame = 0;
    // A marker for no "Pos" value seen yet: the first value RenderPass meets is then just noted,
    // and the voice does not jump to it.
    m_fLastPos = -1.0f;
    m_iLoopMode = 0;
    m_iHeld = 0;
    std::memset(&m_Cur, 0, sizeof m_Cur);
    std::memset(&m_Fade, 0, sizeof m_Fade);
    // These stay null until FinishStart makes the parameters, which is why Reset tests the ones it
    // reads. m_pSample is missing here because it is a field of CSamplePlayer.
    m_pStart = m_pFreq = m_pLoop = m_pTrigger = m_pLength = m_pDelta = nullptr;
    m_pZoom = m_pScale = m_pPos = m_pSmpTrig = m_pMulti = m_pRamp = m_pHQ = nullptr;
}

// What follows the blocks: the parameters, the names and an empty sample list.
void CSampler::FinishStart()
{
    MakeParams(kParams);

    m_pszType = "Sampler";
    m_pszCaption = "Sampler";
    m_pszInfo = "";
    EmptyList();
    UpdateSamples();
    m_iFlags |= kMachineHostInput | kMachineGenerator;
    m_bSource = 1;
    m_bNoHistory = 1;
    m_iHeld = 0;
    m_iVersion = kSampleDataVersion;
}

CSampler::CSampler() : TModule(false, false)
{
    StartState();
    PostCreate();
    // Must come before PrepareResources, which keeps a buffer it finds and would otherwise take an
    // uninitialised pointer for one.
    m_pWork = nullptr;
    if (ModuleResourcesDeferred())
        m_bResourcesReleased = 1;
    else
        CSampler::PrepareResources();

    FinishStart();
}

// The records go first: FinishStart later gives the module an empty list of its own, and a clone
// must not hold its master's records by then. StartState leaves m_pWork alone, so the buffer can
// be kept and zeroed, or freed when resources are deferred.
void CSampler::ResetForReuse()
{
    LetGoOfRecords();
    // The parameters are made again on the blocks they have.
    CKeptParams keptParams(*this);
    ResetPlayerBaseForReuse(*this);
    // The constructor's steps, on the kept blocks.
    StartState();
    PostCreate();
    if (ModuleResourcesDeferred()) {
        CSampler::ReleaseResources();
        m_bResourcesReleased = 1;
    } else {
        CSampler::PrepareResources();   // the kept buffer, zeroed
    }

    FinishStart();
}

CSampler::~CSampler()
{
    delete[] m_pWork;
    m_pWork = nullptr;
}

void CSampler::PrepareResources()
{
    // A second call keeps the buffer and just clears it. The size is 16 lead values, 8192 for the
    // pass and 16 spare, 8224 floats. A failed allocation leaves null, which RenderPlayback
    // answers with a silent block.
    if (!m_pWork) m_pWork = new (std::nothrow) float[kWorkLead + kWorkFrames + 16];
    if (m_pWork) std::memset(m_pWork, 0, sizeof(float) * (kWorkLead + kWorkFrames + 16));
}

void CSampler::ReleaseResources()
{
    delete[] m_pWork;
    m_pWork = nullptr;
}

void CSampler::InitVoice(CMachine* master, int voiceIndex)
{
    CMachine::InitVoice(master, voiceIndex);
    // Without a master, or as its own master, the module keeps its records; deleting them would
    // empty the very list the clones share.
    if (!master || master == this) return;
    // The records made by this instance's own constructor go; the master's list is taken at
    // the start of the clone's first block, inside its render.
    DeleteRecords();
    // Brings the playback state in line with the emptied list: through OnListChanged the views
    // drop their pointers to the records just deleted.
    UpdateSamples();
}

void CSampler::OnListChanged()
{
    // m_Cur and m_Fade hold raw pointers to records and their data, so they are wiped whenever the
    // list changes; otherwise the next read could reach a freed block.
    m_lStep = 0;
    std::memset(&m_Cur, 0, sizeof m_Cur);
    std::memset(&m_Fade, 0, sizeof m_Fade);
    m_Fade.start = m_Fade.end = 0;
    m_iChannel = 0;
    // No entry has index -1, so with "SmpTrig" on the next step takes a valid sample number as a
    // change and triggers it.
    m_iLastSampleIndex = -1;
    // The latch survives so that a free-running voice that has already started is not started
    // again by a mere list change. OnListCleared and OnSampleLoaded clear it where a new start is
    // wanted.
    const uint8_t latch = m_Voice.latch;
    std::memset(&m_Voice, 0, sizeof m_Voice);
    m_Voice.latch = latch;
}

// With the latch down, a free-running player starts afresh at its next rendered step, and the -1
// has the next "Pos" value noted instead of jumped to.
void CSampler::OnListCleared()
{
    m_Voice.latch = 0;
    m_Voice.dir = 0;
    m_fLastPos = -1.0f;
}

// Lets a free-running voice start again, now on the loaded sample.
void CSampler::OnSampleLoaded()
{
    m_Voice.latch = 0;
}

void CSampler::Reset()
{
    CMachine::Reset();
    m_Voice.playing = 0;
    m_Voice.pos = 0;
    m_Voice.crossfade = 0;
    m_Voice.fadeIn = m_Voice.fadeOut = 0.0f;
    m_lPhaseOffset = 0;
    // Just a free-running player ("Trigger" at 0) with a "Loop" mode other than 0 starts here, and
    // only while its instrument is starting. Others wait for a note or for the start in
    // RenderPass.
    if (m_pTrigger && m_pTrigger->m_fValue == 0.0f && m_pInstrument && m_pInstrument->m_bStarting && m_pLoop &&
        PlayerToInt(m_pLoop->m_fValue) != 0)
        TriggerVoice(m_Voice, 0);
    m_fFrequency = 65.406f;
    // Cleared after TriggerVoice, which counts a trigger and notes its frame, so the shown counts
    // begin at 0 either way.
    m_iTriggerCount = 0;
    m_iLastTriggerFrame = 0;
    std::memset(m_Velocity, 0, sizeof m_Velocity);
    m_iNoteCount = 0;
    PublishShown();
}

void CSampler::PublishShown()
{
    m_iShownIndex = m_Voice.index;
    m_lShownPos = m_Voice.pos;
    m_iShownTriggerFrame = m_iLastTriggerFrame;
    // The count goes out after the index, position and frame, with release order: a reader that
    // acquires it sees values at least as new as the trigger it counts.
    m_iShownTriggers.store(m_iTriggerCount, std::memory_order_release);
    PublishHeldKey(PlayerHeldKeyWord(*this));
}

// ---------------------------------------------------------------------------------------
// The list's side of playback.

void CSampler::MakeView(int index, float renderRate, SampleView* view)
{
    std::memset(view, 0, sizeof *view);
    // A bad index or a null entry leaves a view without data or frames, which Read turns into
    // silence. Its pitch base is still above zero, so the divisions in ComputeStep and
    // RenderPlayback hold.
    const CSampleInfo* r = index >= 0 && index < m_nSamples && index < kMaxSamples ? m_pSamples[index] : nullptr;
    view->rec = r;
    view->scale = 2.0f;
    view->rateRatio = 1.0f;
    view->pitchBase = renderRate / kEmptyRootHz;
    view->channels = 1;
    if (!r) return;
    const int frames = (int)(r->PlayableFrames() > 0x7fffffffu ? 0x7fffffffu : r->PlayableFrames());
    view->bits = (int)r->m_nBits;
    view->channels = r->m_nChannels == 2 ? 2 : 1;
    view->frames = frames;
    view->data = frames > 0 ? r->Data() : nullptr;
    // Both widths come out at the same level: 32768 x 2^-14 is 2, as is a float of 1 times 2.
    view->scale = r->m_nBits == 16 ? 0.00006103515625f : 2.0f;
    // Loop points are kept as value indices, not frames: a stereo loop from 100 to 300 has a span
    // of 400 and ends at 600.
    view->loopSpan = ((int64_t)r->m_nLoopEnd - (int64_t)r->m_nLoopStart) * view->channels;
    view->loopEnd = (int64_t)r->m_nLoopEnd * view->channels;
    if (r->m_nSampleRate != 0) {
        view->rateRatio = renderRate / (float)r->m_nSampleRate;
        // The render samples in one cycle of the root key: 48000 / 440 is about 109.1.
        // RenderPlayback divides the render rate by it to get the root frequency back. The mask
        // keeps the table index within 0..127.
        view->pitchBase = renderRate / (double)g_fMidiNoteFreq[r->m_nRootKey & 127];
    }
}

// Stores the index in the voice as given, without a range check, and fills the view. The view's
// start and end are 0 afterwards, so SetRegion must follow before the view is played.
double CSampler::GetPlaybackInfo(int index, float renderRate, SampleView* view, Voice* voice)
{
    if (voice) voice->index = index;
    SampleView local;
    if (!view) view = &local;
    MakeView(index, renderRate, view);
    return view->pitchBase;
}

// Turns the 0..1 settings into frames: with 1000 frames, Start 0.25 and Length 0.5 give 250 to
// 750. Both ends stop at the last frame, 999 here, and the end itself is exclusive for the reads.
// An entry without frames gets 0 and 0.
void CSampler::SetRegion(SampleView* s, float start, float length)
{
    const int f = s->frames;
    const int startFrame = PlayerToInt(start * (float)f);
    int end = startFrame + PlayerToInt((float)f * length);
    // Kept before the clamp, and for the sounding view alone: setting the fade's region must not
    // move the frame the next trigger starts from.
    if (s == &m_Cur) m_iStartFrame = startFrame;
    s->start = startFrame >= f ? f - 1 : startFrame;
    s->end = end >= f ? f - 1 : end;
    if (s->start < 0) s->start = 0;
    if (s->end < 0) s->end = 0;
}

void CSampler::TriggerVoice(Voice& v, int flags)
{
    // With bit 0 of the flags set while a note is held, the new note is just counted and the sound
    // runs on. The count makes the later note-offs come out even.
    if ((flags & 1) && m_iHeld > 0) {
        ++m_iHeld;
        return;
    }
    const CSampleInfo* r =
        v.index >= 0 && v.index < m_nSamples && v.index < kMaxSamples ? m_pSamples[v.index] : nullptr;
    if (r && r->m_bLoop) {
        v.loop = 1;
        m_bLoopActive = 1;
    }
    int64_t frame = m_iStartFrame;
    // Compared as unsigned, a negative start goes the same way as one at or past the end, to the
    // last frame before it: Start 1 of 1000 frames gives end 999 and frame 998. An empty region
    // ends up at frame 0.
    if ((uint32_t)m_iStartFrame >= (uint32_t)m_Cur.end) frame = (int64_t)m_Cur.end - 1;
    if (frame < 0) frame = 0;
    v.pos = frame << 32;
    v.playing = 1;
    v.dir = m_iLoopMode == 3 ? -1 : 1;
    ++m_iTriggerCount;
    m_iLastTriggerFrame = (int)frame;
    ++m_iHeld;
}

// Copies the sounding voice to the fading side, so it has to be called before the index, position,
// loop or direction changes. A fade still running is replaced by the new one.
void CSampler::StartCrossfade(Voice& v)
{
    v.crossfade = 1;
    v.fadeIn = 0.0f;
    v.fadeOut = 1.0f;
    v.fadeIndex = v.index;
    v.fadePos = v.pos;
    v.fadeLoop = v.loop;
    v.fadeDir = v.dir;
    v.fadePlaying = v.playing;
}

// ---------------------------------------------------------------------------------------
// The voice engine.

void CSampler::ComputeStep(Pass& p, float freqIn, float freqParam)
{
    float x = freqParam * p.rangeFactor;
    // The remainder has the sign of x, so snapping goes towards zero: with a snap of 1/12, 0.2
    // becomes 2/12 and -0.2 becomes -2/12.
    if (p.snapping) x = x - fmodf(x, p.snap);
    // The exponential is worked out again just when its argument changes; m_fExpKey remembers the
    // last one.
    if (!KRamp::SameBits(x, m_pFreq->m_fExpKey)) {
        m_pFreq->m_fExpKey = x;
        m_pFreq->m_fExpValue = exp2a(x);
    }
    m_fFrequency = freqIn * m_pFreq->m_fExpValue;
    double ratio = (double)(m_Cur.rateRatio * p.renderRate) / (double)m_fFrequency;
    if (!(std::fabs((float)ratio) >= 0.00001f)) ratio = ratio < 0.0 ? -0.00001 : 0.00001;   // NaN too

    int64_t step;
    if (!p.tempoSync) {
        // With a pitch signal this reduces to the frequency over the root frequency, times the
        // sample's rate over the render rate: 880 Hz on a 440 Hz root with a 44100 Hz file
        // rendered at 88200 gives 2 x 0.5 = 1 frame. Without one the step is exactly one frame.
        double inc = p.pitch ? m_Cur.pitchBase / ratio : 1.0;
        inc = (double)(float)inc;
        const int64_t fixed = ToFixed(inc);
        float d = p.delta;
        if (!(d == d)) d = 0.0f;
        // A stored "Delta" far outside its range must not overflow the step's conversion.
        double bend = (double)(float)(2.0 * (double)fixed) * (double)d;
        const double limit = kMaxFrameStep * kTwo32;
        if (!(bend == bend)) bend = 0.0;
        bend = bend > limit ? limit : (bend < -limit ? -limit : bend);
        // Delta adds up to twice the step either way: 1 makes it three times as long, -0.5 brings
        // it to 0 and -1 plays backwards at the same speed.
        step = fixed + (int64_t)bend;
    } else {
        const double r = ratio > 0.00001 ? ratio : 0.00001;
        const double inc0 = m_Cur.pitchBase / r;
        const double tempo = (double)SafeTempo();
        const double frames = (double)m_Cur.frames;
        // The beats the whole sample lasts at its own pitch: 96000 frames at 120 beats per minute,
        // one frame per step at 48000, last 4 beats, so l is 2.
        double x2 = frames * tempo / (inc0 * 60.0 * p.renderRate);
        const float l = log2a(x2 > 1e-30 ? (float)x2 : 1e-30f);
        float d = p.delta;
        if (!(d == d)) d = 0.0f;
        // A stored "Delta" far outside its range must not overflow the exponent's conversion.
        float e = std::floor(l + 0.5f - l * d);
        if (!(e == e)) e = 0.0f;
        e = e < -60.0f ? -60.0f : (e > 60.0f ? 60.0f : e);
        const int n = (int)e;
        // The step that makes the sample last 2^n beats. For a sample of 4 beats, Delta 0 gives n
        // = 2 and keeps the speed; Delta 1 gives floor(2.5 - 2) = 0, one beat, and a step of 4
        // frames.
        const double inc = frames * tempo / (std::ldexp(1.0, n) * 60.0 * p.renderRate);
        step = ToFixed(inc);
    }
    // The division spreads the step over the HQ sub-samples. The direction gives the sign, so a
    // voice whose direction is 0 stands still until a trigger sets it.
    m_lStep = step / p.h * m_Voice.dir;
}

// Takes a value index past a loop or region end to where playing would go on, keeping the channel
// offset r. In modes 1 and 3 with a mono region 250 to 750, index 751 becomes 251; otherwise the
// region's last value is repeated. It also updates the shown trigger frame and count, so calling
// it more often changes what the panels see.
int64_t CSampler::FoldIndex(const SampleView& s, int64_t idx, int r)
{
    const int c = s.channels;
    const int64_t endV = (int64_t)s.end * c;
    if (m_bLoopActive && idx >= s.loopEnd) idx -= s.loopSpan;
    if (idx >= endV) {
        switch (m_iLoopMode) {
        case 1:
        case 3: {
            const int64_t span = ((int64_t)s.end - s.start) * c;
            idx -= span > c ? span : c;
            ++m_iTriggerCount;
            m_iLastTriggerFrame = (int)(idx / c);
            break;
        }
        case 2:
            idx = endV - c + r;
            m_iLastTriggerFrame = s.end - 1;
            break;
        default: idx = endV - c + r; break;
        }
    }
    return idx < 0 ? r : idx;
}

// Gives the unscaled value of the current channel at a position; the caller applies the view's
// scale. The four reads begin at the position's own frame, so the interpolated stretch lies
// between the second and third of them.
__attribute__((always_inline)) inline float CSampler::Read(const SampleView& s, int64_t pos)
{
    if (!s.data || s.frames <= 0) return 0.0f;
    const int c = s.channels;
    const int r = c == 2 ? m_iChannel : 0;
    int64_t frame = pos >> 32;
    if (frame < 0) frame = 0;
    const int64_t endV = (int64_t)s.end * c;
    int64_t i0 = frame * c + r;
    if (i0 >= endV) i0 = r;
    // The low 32 bits are the fraction of a frame: 0x80000000 gives t = 0.5.
    const float t = (float)((double)(uint32_t)pos * (1.0 / kTwo32));
    const int64_t i3 = i0 + 3 * c;
    if (__builtin_expect(i3 < endV && !(m_bLoopActive && i3 >= s.loopEnd), 1)) {
        // All four lie in [0, end frame x c), and the end frame is below the frames.
        if (s.bits == 16) {
            const int16_t* d = (const int16_t*)s.data + i0;
            return Hermite((float)d[0], (float)d[c], (float)d[2 * c], (float)d[3 * c], t);
        }
        const float* d = (const float*)s.data + i0;
        return Hermite(d[0], d[c], d[2 * c], d[3 * c], t);
    }
    int64_t i[4] = {i0, i0 + c, i0 + 2 * c, i3};
    // Runs from the farthest read back to the nearest, so when several fold, the shown trigger
    // frame is the one left by the nearest.
    for (int j = 3; j >= 0; --j) i[j] = FoldIndex(s, i[j], r);
    // Whatever the region and the loop say, nothing outside the sample is read.
    const int64_t last = (int64_t)(s.frames - 1) * c + r;
    for (int j = 0; j < 4; ++j) i[j] = i[j] < r ? r : (i[j] > last ? last : i[j]);
    float x[4];
    if (s.bits == 16) {
        const int16_t* d = (const int16_t*)s.data;
        for (int j = 0; j < 4; ++j) x[j] = (float)d[i[j]];
    } else {
        const float* d = (const float*)s.data;
        for (int j = 0; j < 4; ++j) x[j] = d[i[j]];
    }
    return Hermite(x[0], x[1], x[2], x[3], t);
}

// Makes one step, then applies the record's own loop and after it the "Loop" mode. Position,
// direction and playing flag come by reference because both the sounding and the fading voice go
// through here, while m_lStep is shared by the two. On return the position lies within the sample,
// or at 0 for one without frames.
__attribute__((always_inline)) inline void CSampler::Advance(const SampleView& s, int64_t& pos, int& dir,
                                                             uint8_t& playing, uint8_t loop)
{
    // The position never leaves the sample below (a step of up to 2^20 frames and an offset of
    // at most 2^61 keep this sum in range); the add saturates all the same.
    if (__builtin_add_overflow(pos, m_lStep, &pos)) pos = m_lStep > 0 ? INT64_MAX : INT64_MIN;
    int64_t w = pos >> 32;
    bool jump = false;
    const CSampleInfo* r = s.rec;
    // The record's loop holds just while the voice's loop flag is up, which NoteOff lowers with
    // the last held note.
    if (r && r->m_bLoop && loop && s.frames > 0) {
        // Carries the fraction over the loop joint: with a loop from 100 to 300, a step to 300.25
        // goes on at 100.25.
        const int64_t frac = pos & 0xffffffffLL;
        if (m_lStep < 0 && (uint32_t)w < r->m_nLoopStart) {
            pos = ((int64_t)r->m_nLoopEnd << 32) | frac;
            jump = true;
        } else if (m_lStep > 0 && (uint32_t)w >= r->m_nLoopEnd) {
            pos = ((int64_t)r->m_nLoopStart << 32) | frac;
            jump = true;
        }
        w = pos >> 32;
    }
    const int64_t start = s.start, end = s.end;
    switch (m_iLoopMode) {
    // Plays once: reaching the end stops the voice, while a step below 0 is held at frame 0 with
    // the voice still on.
    case 0:
        if (pos < 0) pos = 0;
        w = pos >> 32;
        if (w >= end) playing = 0;
        break;
    case 1:
        // Takes off the region's length, keeping what ran over: in a region 250 to 750, 750.5
        // becomes 250.5.
        if (w >= end) {
            pos -= (end - start > 0 ? end - start : 0) << 32;
            jump = true;
        }
        if ((pos >> 32) < start) {
            pos = start << 32;
            jump = true;
        }
        break;
    case 2: {
        // A bounce turns the direction round and takes back the step just made.
        auto bounce = [&] {
            const int64_t old = m_lStep;
            // Turned along with the step, as the next ComputeStep takes the step's sign from it;
            // otherwise the bounce would be undone there.
            dir = -dir;
            m_lStep = -m_lStep;
            pos -= old;
            jump = true;
        };
        if (w >= end) bounce();
        if ((pos >> 32) < start) bounce();
        // Taking the step back is not enough when Start or Length has moved the region away from
        // the voice; the position is then set to the nearer bound.
        if ((pos >> 32) < start) {
            pos = start << 32;
            jump = true;
        }
        if ((pos >> 32) >= end) {
            pos = end << 32;
            jump = true;
        }
        break;
    }
    default: {
        const int64_t span = end - start > 0 ? end - start : 0;
        // A backward voice starts on the region's first frame, so its first whole step already
        // wraps: in a region 250 to 750, frame 249 becomes 749.
        if (w < start) {
            pos += span << 32;
            jump = true;
        }
        if ((pos >> 32) >= end) {
            pos = (start + span) << 32;
            jump = true;
        }
        break;
    }
    }
    w = pos >> 32;
    if (s.frames > 0 && (uint64_t)w >= (uint64_t)s.frames) pos = (int64_t)(s.frames - 1) << 32;
    if (s.frames <= 0) pos = 0;   // an entry without frames: a looping voice would step on without end
    if (pos < 0) pos = 0;
    // Reports the jump to the panels, which follow the voice by its trigger count and last trigger
    // frame.
    if (jump) {
        m_iLastTriggerFrame = (int)(w < 0 ? 0 : (w > 0x7fffffff ? 0x7fffffff : w));
        ++m_iTriggerCount;
    }
}

// Relies on m_fFrequency being current, so RenderPass computes the step before it reads the notes.
// The crossfade copies the old voice before the entry changes, and the region is set before
// TriggerVoice takes its start from it.
void CSampler::NoteOn(Pass& p, int8_t velocity, uint8_t flags)
{
    // The key is the MIDI note of the current pitch.
    const int key = PlayerKeyOfFrequency(m_fFrequency);
    if (p.ramp) StartCrossfade(m_Voice);
    PushPlayerNote(*this, key, velocity);
    if (p.multi) {
        const int idx = KeyMapSample(key, velocity);
        // A key no sample is mapped to leaves the entry as it is and triggers that one.
        if (idx >= 0) {
            GetPlaybackInfo(idx, p.renderRate, &m_Cur, &m_Voice);
            SetRegion(&m_Cur, p.start, p.length);
        }
    } else {
        // "Sample" counts from 1, so 3 means entry 2. A number outside the list takes the nearest
        // entry; an empty list gives index 0, which plays as silence.
        int idx = PlayerToInt(p.sample) - 1;
        if (m_Voice.index != idx) {
            idx = idx < 0 ? 0 : idx;
            idx = idx >= m_nSamples ? m_nSamples - 1 : idx;
            if (idx < 0) idx = 0;
            GetPlaybackInfo(idx, p.renderRate, &m_Cur, &m_Voice);
            SetRegion(&m_Cur, p.start, p.length);
        }
    }
    TriggerVoice(m_Voice, flags);
    // The step length still belongs to the old entry and direction; the next step computes it
    // anew.
    p.reeval = true;
}

// Does not stop the voice. When the last held note goes, the record's loop is let go and the sound
// runs on under the "Loop" mode.
void CSampler::NoteOff()
{
    m_iNoteCount = m_iNoteCount > 0 ? m_iNoteCount - 1 : 0;
    if (m_iHeld > 0) --m_iHeld;
    if (m_iHeld == 0) {
        m_Voice.loop = 0;
        m_bLoopActive = 0;
    }
}

// The steady stretch of a block, which most blocks are: no modulation, no event due, the
// "Pos" ramp at rest where the voice last jumped, no crossfade, no phase signal, the playing
// voice reading inside its region. Renders as many steps from step i as stay so, with the
// voice's state in locals, and returns how many (0 when the per-step loop must take step i).
// Values and state come out exactly as that loop gives them: the same reads, the same step
// arithmetic, and the full reader or position update wherever a read or a step reaches a
// region, loop or sample end.
template <int K, int H>
int CSampler::RenderSteady(Pass& p, float* dst, int i, int total)
{
    // Written as a negated equality so that a phase that is not a number also leaves the step to
    // the per-step loop.
    if (p.anyModulated || p.reeval || !p.stepValid || p.phase || !(p.voicePhase == 0.0f)) return 0;
    const Voice& v = m_Voice;
    if (!v.playing || v.crossfade) return 0;
    if (m_PosRamp.m_iRemaining > 0 || !KRamp::SameBits(m_PosRamp.m_fValue, m_fLastPos)) return 0;
    if (!m_Cur.data || m_Cur.frames <= 0) return 0;
    int steps = total - i;
    if (p.trigger) {
        // At 0 an event may fall on this very step, and just the per-step loop reads events. Above
        // 0 the stretch may run up to that step and no further.
        if (p.countdown < 1) return 0;
        if (steps > p.countdown) steps = p.countdown;
    } else if (!v.latch) {
        // A free-running voice that has not started yet is started by the per-step loop.
        return 0;
    }
    m_lPhaseOffset = 0;
    int done;
    if (m_Cur.channels == 2) {
        done = m_Cur.bits == 16 ? RenderSteadyRun<K, H, true, 2>(p, dst, i, steps)
                                : RenderSteadyRun<K, H, false, 2>(p, dst, i, steps);
    } else {
        done = m_Cur.bits == 16 ? RenderSteadyRun<K, H, true, 1>(p, dst, i, steps)
                                : RenderSteadyRun<K, H, false, 1>(p, dst, i, steps);
    }
    // The steps done here passed without reading events; taking them off keeps the next event on
    // its own step.
    if (p.trigger) p.countdown -= done;
    if (m_PosRamp.m_iRemaining < 0) m_PosRamp.m_iRemaining = 0;   // what Advance does at rest
    return done;
}

// The hot loop, made once per sample width and channel count so that neither is tested per value.
// Position and step live in locals: the position is written back before ComputeStep and at the
// end, and step and bounds are fetched again after each call that may change them.
template <int K, int H, bool Int16, int C>
int CSampler::RenderSteadyRun(Pass& p, float* dst, int i, int steps)
{
    Voice& v = m_Voice;
    const SampleView& s = m_Cur;
    const int r = C == 2 ? m_iChannel : 0;
    // Counted in values, not frames: end frame 750 in stereo gives 1500 and a read limit of 1494,
    // as a read from 1493 reaches index 1499.
    const int64_t endV = (int64_t)s.end * C;
    // The four reads lie before this value index: the region's end, and the loop's end while
    // the sustain loop is active.
    const int64_t readLimit = (m_bLoopActive && s.loopEnd < endV ? s.loopEnd : endV) - 3 * C;
    const float scale = s.scale;
    const void* const data = s.data;
    const float* const pitch = p.pitch;
    const int pitchShift = p.pitchShift, pitchLast = p.pitchLast;
    const float defaultHz = p.defaultHz;
    int64_t pos = v.pos;
    int64_t step = m_lStep;
    bool playing = true;
    // Frames [lo, hi) that a step may land on without a jump, a stop or a clamp.
    int64_t lo = 0, hi = 0;
    auto bounds = [&] {
        // Mode 0 checks no region start in Advance, just frame 0, so the lower bound must be 0
        // here as well.
        lo = m_iLoopMode == 0 ? 0 : (int64_t)s.start;
        hi = s.end;
        const CSampleInfo* rec = s.rec;
        // The loop narrows just the side the voice is moving towards, as Advance tests it. That is
        // why the bounds are set again whenever the step may have changed sign.
        if (rec && rec->m_bLoop && v.loop && s.frames > 0) {
            if (step > 0 && (int64_t)rec->m_nLoopEnd < hi) hi = (int64_t)rec->m_nLoopEnd;
            if (step < 0 && (int64_t)rec->m_nLoopStart > lo) lo = (int64_t)rec->m_nLoopStart;
        }
        if (lo < 0) lo = 0;
    };
    bounds();
    float cachedHz = p.cachedHz;
    float* out = dst + p.write;
    int done = 0;
    while (done < steps) {
        float hz = defaultHz;
        if (pitch) {
            const int j = (int)(((int64_t)(i + done) << pitchShift) / K);
            hz = pitch[j < pitchLast ? j : pitchLast];
        }
        if (__builtin_expect(!KRamp::SameBits(hz, cachedHz), 0)) {
            v.pos = pos;
            ComputeStep(p, hz, p.freq);
            cachedHz = hz;
            step = m_lStep;
            bounds();
        }
        ++done;
        for (int sub = 0; sub < H; ++sub) {
            // A voice that stopped in the first HQ sub-sample still owes the second one; it gets 0
            // so that each step writes H values.
            if (H > 1 && !playing) {
                *out++ = 0.0f;
                continue;
            }
            const int64_t frame = pos >> 32;
            const int64_t i0 = frame * C + r;
            float value;
            if (__builtin_expect(frame >= 0 && i0 < readLimit, 1)) {
                const float t = (float)((double)(uint32_t)pos * (1.0 / kTwo32));
                if (Int16) {
                    const int16_t* d = (const int16_t*)data + i0;
                    value = Hermite((float)d[0], (float)d[C], (float)d[2 * C], (float)d[3 * C], t);
                } else {
                    const float* d = (const float*)data + i0;
                    value = Hermite(d[0], d[C], d[2 * C], d[3 * C], t);
                }
            } else {
                value = Read(s, pos);
            }
            *out++ = value * scale;
            const int64_t next = pos + step;
            const int64_t f = next >> 32;
            if (__builtin_expect(f >= lo && f < hi, 1)) {
                pos = next;
            } else {
                // Gets the position before the step, not `next`, because Advance adds the step
                // itself.
                Advance(s, pos, v.dir, v.playing, v.loop);
                playing = v.playing != 0;
                step = m_lStep;
                bounds();
            }
        }
        // The step in which the voice stopped counts as done; the per-step loop writes the silence
        // that follows.
        if (!playing) break;
    }
    v.pos = pos;
    p.cachedHz = cachedHz;
    p.write = (int)(out - dst);
    return done;
}

// K is the steps per output frame, H the sub-samples per step, and the pass writes K x H x n
// values. Each step goes from settings to sample change, step length, notes, phase and the reads;
// the order matters, since each part uses what the earlier ones left.
template <int K, int H>
void CSampler::RenderPass(Pass& p, float* dst)
{
    const int total = K * p.n;
    const float fadeStep = p.fadeStep;
    for (int i = 0; i < total; ++i) {
        if (const int done = RenderSteady<K, H>(p, dst, i, total)) {
            // One less than the steps done, because the loop's own increment adds the last.
            i += done - 1;
            continue;
        }
        const int base = i / K;
        bool read = false;
        // Modulated values come once per output frame, so at K = 16 they are read on steps 0, 16,
        // 32 and so on. The mask needs K to be a power of two.
        if (p.anyModulated && (K == 1 || (i & (K - 1)) == 0)) {
            if (p.mod[0]) p.start = p.mod[0][base];
            if (p.mod[1]) p.length = p.mod[1][base];
            if (p.mod[2]) p.delta = p.mod[2][base];
            if (p.mod[3]) p.freq = p.mod[3][base];
            if (p.mod[4]) m_PosRamp.SetTarget(p.mod[4][base]);
            if (p.mod[5]) p.sample = p.mod[5][base];
            read = true;
        }
        if (read || p.reeval) {
            const int wanted = PlayerToInt(p.sample) - 1;
            int used = wanted;
            if (p.smpTrig && wanted != m_iLastSampleIndex) {
                // TriggerVoice below counts one more held note, so the old trigger's count is
                // taken off first and the total stays level over a sample change.
                if (m_iHeld != 0) {
                    if (--m_iHeld == 0) {
                        m_Voice.loop = 0;
                        m_bLoopActive = 0;
                    }
                }
                if (p.ramp) StartCrossfade(m_Voice);
                int idx = wanted < 0 ? 0 : wanted;
                if (idx >= m_nSamples) idx = m_nSamples - 1;
                if (idx < 0) idx = 0;
                GetPlaybackInfo(idx, p.renderRate, &m_Cur, &m_Voice);
                SetRegion(&m_Cur, p.start, p.length);
                TriggerVoice(m_Voice, 0);
                used = idx;
            }
            SetRegion(&m_Cur, p.start, p.length);
            m_iLastSampleIndex = used;
            p.stepValid = false;
            p.reeval = false;
        }

        float hz = p.defaultHz;
        if (p.pitch) {
            // At K = 16, step 35 reads index 2 of a signal with shift 0 and index 35 of one with
            // shift 4. The 64-bit shift keeps a long block from overflowing.
            const int j = (int)(((int64_t)i << p.pitchShift) / K);
            hz = p.pitch[j < p.pitchLast ? j : p.pitchLast];
        }
        float phase = 0.0f;
        if (p.phase) {
            const int j = (int)(((int64_t)i << p.phaseShift) / K);
            phase = fmodf(p.phase[j < p.phaseLast ? j : p.phaseLast], 1.0f);
            if (!(phase == phase)) phase = 0.0f;
        }
        phase += p.voicePhase;

        if (!p.stepValid || !KRamp::SameBits(hz, p.cachedHz)) {
            ComputeStep(p, hz, p.freq);
            p.cachedHz = hz;
            p.stepValid = true;
        }

        // Voice control: the notes of this voice, or the free-running start.
        if (p.trigger) {
            generators::ReadVoiceNotes(p.events, m_iEventCursor, m_iVoiceNumber, base, p.n, K, total, p.countdown,
                                       [&](int8_t velocity, uint8_t flags) {
                                           if (velocity > 0) {
                                               NoteOn(p, velocity, flags);
                                           } else {
                                               NoteOff();
                                               p.reeval = true;
                                           }
                                       });
        } else if (!m_Voice.latch) {
            // The start below then counts as exactly one held note, whatever was held before
            // "Trigger" was switched off.
            m_iHeld = 0;
            if (p.ramp) StartCrossfade(m_Voice);
            TriggerVoice(m_Voice, 0);
            // One start is enough: the latch stops a new one at each step until a block with
            // "Trigger" on, a list clear or a loaded sample lowers it.
            m_Voice.latch = 1;
            p.reeval = true;
        }

        if (phase == 0.0f) {
            m_lPhaseOffset = 0;
        } else {
            // A phase of 1 is one cycle of the root key: with 48000 / 440 = 109.1 frames and K = H
            // = 1, phase 0.5 moves the read by about 54.5 frames.
            double po = (double)phase * kTwo32 * m_Cur.pitchBase / (double)(K * H);
            if (!(po == po)) po = 0.0;
            // At most 2^61 (half a billion frames): added to a position it stays in range.
            po = po > 2.305843009213694e18 ? 2.305843009213694e18 : (po < -2.305843009213694e18 ? -2.305843009213694e18 : po);
            m_lPhaseOffset = (int64_t)po * (m_Voice.dir < 0 ? -1 : (m_Voice.dir > 0 ? 1 : 0));
        }
        m_PosRamp.Advance();

        for (int s = 0; s < H; ++s) {
            Voice& v = m_Voice;
            // Added for the read and the step and taken off again below, so the phase shifts the
            // sound without piling up in the position.
            v.pos += m_lPhaseOffset;
            float value = 0.0f;
            if (v.playing) {
                value = Read(m_Cur, v.pos) * m_Cur.scale;
                if (v.crossfade) {
                    v.fadeIn += fadeStep;
                    v.fadeOut -= fadeStep;
                    if (v.fadeIn > 1.0f) {
                        v.crossfade = 0;
                        v.fadeIn = 1.0f;
                    }
                    if (v.fadeOut < 0.0f) v.fadeOut = 0.0f;
                    value *= Curve(v.fadeIn);
                    const SampleView* fv = &m_Cur;
                    // A fade within one entry reads through m_Cur. For another entry m_Fade is
                    // built when first needed and kept while the entry's record stays the same.
                    if (v.fadeIndex != v.index) {
                        if (m_Fade.rec == nullptr ||
                            m_Fade.rec !=
                                (v.fadeIndex >= 0 && v.fadeIndex < m_nSamples ? m_pSamples[v.fadeIndex] : nullptr)) {
                            MakeView(v.fadeIndex, p.renderRate, &m_Fade);
                            SetRegion(&m_Fade, p.start, p.length);
                        }
                        fv = &m_Fade;
                    }
                    value += Read(*fv, v.fadePos) * fv->scale * Curve(v.fadeOut);
                    // Moves by the same m_lStep as the new voice, so the fading sound takes on the
                    // new one's speed.
                    if (v.fadePlaying) Advance(*fv, v.fadePos, v.fadeDir, v.fadePlaying, v.fadeLoop);
                }
                // "Pos": a change of its smoothed value jumps the playing voice there.
                const float pv = m_PosRamp.m_fValue;
                if (!KRamp::SameBits(pv, m_fLastPos)) {
                    if (m_fLastPos == -1.0f) {
                        m_fLastPos = pv;
                    } else {
                        // Before the position is overwritten, so that the fade goes on from where
                        // the voice was.
                        if (p.ramp) StartCrossfade(v);
                        // Counts over the whole sample, not the region: 0.5 of 1000 frames is
                        // frame 500 whatever Start says. Advance then applies the region.
                        double target = (double)m_Cur.frames * (double)pv;
                        target = target < 0.0 ? 0.0 : (target > 2147483647.0 ? 2147483647.0 : target);
                        v.pos = (int64_t)(target * kTwo32);
                        m_fLastPos = pv;
                    }
                }
                Advance(m_Cur, v.pos, v.dir, v.playing, v.loop);
            }
            dst[p.write++] = value;
            v.pos -= m_lPhaseOffset;
        }
    }
}

// Brings h x k values per frame down to one. Each channel has its own filter memory, because the
// two passes run one after the other over the same work buffer.
void CSampler::OutputStage(Pass& p, int channel, float* out)
{
    if (p.h == 1 && p.k == 1) return;   // written in place
    PlayerDecimate(m_pWork + kWorkLead, p.h * p.k * p.n, p.h == 2, p.k, m_fHalfBand[channel], m_Down[channel], out,
                   p.n);
}

// Sets up what both channel passes share, then renders them in turn. Values read once here, such
// as the modulated slots and received signals, apply to both; what a pass changes in the voice is
// put back before the second.
void CSampler::RenderPlayback(int n)
{
    CSignalBuffer* o = m_pOutput;
    Pass p;
    std::memset(&p, 0, sizeof p);
    p.n = n;
    int factor = 1, log2 = 0;
    GetSignalOversampling(&factor, &log2);
    // A factor above 1 renders 16 steps per frame, the one other width RenderPass is made for.
    p.k = factor > 1 ? kOversampling : 1;
    p.h = m_pHQ->m_fValue != 0.0f ? 2 : 1;
    m_iHQ = p.h;
    m_iLoopMode = PlayerToInt(m_pLoop->m_fValue);
    m_iLoopMode = m_iLoopMode < 0 ? 0 : (m_iLoopMode > 3 ? 3 : m_iLoopMode);
    m_bLoopActive = m_Voice.loop;
    p.hostRate = (float)(g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate);
    p.renderRate = p.hostRate * (float)p.k;

    p.trigger = m_pTrigger->m_fValue != 0.0f;
    // Keeps the latch down while notes drive the voice, so that switching "Trigger" off starts the
    // free-running voice once.
    if (p.trigger) m_Voice.latch = 0;
    p.smpTrig = m_pSmpTrig->m_fValue > 0.0f;
    p.multi = m_pMulti->m_fValue != 0.0f;
    p.ramp = m_pRamp->m_fValue != 0.0f;
    p.tempoSync = (m_pDelta->m_iFlags2 & kParamOptionTempoSync) != 0;
    p.start = GetParamSignal(0, m_pStart, n);
    p.length = GetParamSignal(1, m_pLength, n);
    p.delta = GetParamSignal(2, m_pDelta, n);
    p.freq = GetParamSignal(3, m_pFreq, n);
    p.pos = GetParamSignal(4, m_pPos, n);
    p.sample = GetParamSignal(5, m_pSample, n);
    m_PosRamp.SetTarget(p.pos);
    p.anyModulated = ModulatedSlots(p.mod, 6);
    EvaluateOutputLevel(n);

    // The received signals, read at (render sample << their log2) / k, never past their end.
    p.pitch = generators::ReceivedSignalView(m_bHasPitchSignal, m_pPitchSignal, p.pitchShift, p.pitchLast);
    p.phase = generators::ReceivedSignalView(m_bHasTriggerSignal, m_pTriggerSignal, p.phaseShift, p.phaseLast);
    p.voicePhase = m_fVoiceContext[0];

    // "Freq": its range factor and snap step.
    p.rangeFactor = m_pFreq->GetPitchRange();
    const int units = m_pFreq->m_iUnits;
    const int snapValue = units == 8 ? 0 : (units == 1 ? 0 : m_pFreq->m_iPower);
    p.snap = snapValue == 2 ? 1.0f / 12.0f : (snapValue == 1 ? 1.0f / 1200.0f : 1.0f);
    p.snapping = snapValue != 0;
    // Crossfades last 10 ms at any rate: at 48000 without HQ the step is 1/480, so 480 values go
    // from 0 to 1.
    p.fadeStep = 100.0f / ((float)p.h * p.renderRate);
    // At 48000 this is 1116 steps, about 23 ms for "Pos" to reach a new value.
    m_PosRamp.SetSteps((int)(p.renderRate / 43.0f));

    const int channels = o && o->m_iChannels == 2 ? 2 : 1;
    // Tested even where the pass would write straight to the output, so a module without its
    // buffer is silent in each setting and its voice stays where it was.
    if (!m_pWork) {
        ClearOutput(n);
        return;
    }

    // Kept for the right pass: it starts from the same voice as the left one.
    const Voice kept = m_Voice;
    const int keptHeld = m_iHeld;
    const int keptLast = m_iLastSampleIndex;
    const float keptPos = m_fLastPos;
    const KRamp keptRamp = m_PosRamp;
    // A copy per pass, as modulation overwrites the start, length and the other settings while the
    // pass runs.
    const Pass setup = p;
    Voice left = m_Voice;

    for (int pass = 0; pass < channels; ++pass) {
        Pass q = setup;
        m_iChannel = pass;
        if (pass == 1) {
            left = m_Voice;
            m_Voice = kept;
            m_iHeld = keptHeld;
            m_iLastSampleIndex = keptLast;
            m_fLastPos = keptPos;
            m_PosRamp = keptRamp;
        }
        q.events = GetEvents();
        q.countdown = (q.events ? generators::EventDistance(q.events, m_iEventCursor, 0, n) : n) * q.k;
        // A key outside the parameter's usual values, so the first ComputeStep of the pass works
        // the exponential out anew.
        if (m_pFreq) m_pFreq->m_fExpKey = -1000.0f;
        GetPlaybackInfo(m_Voice.index, q.renderRate, &m_Cur, &m_Voice);
        SetRegion(&m_Cur, q.start, q.length);
        // Makes a fade from another entry build its view again, with this block's region and rate.
        m_Fade.rec = nullptr;
        // Comes out as the root frequency of the entry: the frequency used when no pitch signal is
        // received.
        q.defaultHz = (float)(q.renderRate / m_Cur.pitchBase);
        q.stepValid = false;
        q.reeval = true;
        q.write = 0;

        float* out = pass == 0 ? o->m_pLeft : o->m_pRight;
        // At h = k = 1 the values are already output samples and go straight to the output; other
        // settings use the work buffer, past the room the filter needs in front.
        float* dst = (q.h == 1 && q.k == 1) ? out : m_pWork + kWorkLead;
        if (q.k == 1) {
            if (q.h == 1)
                RenderPass<1, 1>(q, dst);
            else
                RenderPass<1, 2>(q, dst);
        } else {
            if (q.h == 1)
                RenderPass<16, 1>(q, dst);
            else
                RenderPass<16, 2>(q, dst);
        }
        OutputStage(q, pass, out);
    }
    // The next block goes on from the left pass's voice. Its loop flag is dropped when the right
    // pass ended without one, so a released loop stays released.
    if (channels == 2) {
        const uint8_t rightLoop = m_Voice.loop;
        m_Voice = left;
        if (!rightLoop) m_Voice.loop = 0;
        m_iChannel = 0;
    }
    PublishShown();
}

void CSampler::PrepareBlock()
{
    // The editor reads the count while it binds the frame: stored as a whole word, and only
    // when the sample list changed it.
    const int channels = m_bHasStereo ? 2 : 1;
    if (__atomic_load_n(&m_iChannels, __ATOMIC_RELAXED) != channels)
        __atomic_store_n(&m_iChannels, channels, __ATOMIC_RELAXED);
}

void CSampler::OnSkippedBlock()
{
    // A skipped block advances no ramp, so the "Pos" ramp is put to rest here.
    m_PosRamp.SetIdle();
}
