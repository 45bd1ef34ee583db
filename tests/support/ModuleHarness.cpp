/*
 * Runs one module in a small patch built around it and collects what it plays. Generated signals
 * are functions of the absolute frame, and an internal source machine behind a box plays them as
 * the module's input. Render drives each block in a fixed order: the patch's block counter moves
 * on, the events due are written, the source and pitch are set to the block's first frame, and
 * then the module is pulled and its output stored. NextBlock, BlockEvent and Pull offer the same
 * steps by hand, without storing output. The engine's global rate and timing words are changed
 * while a harness lives, so harnesses that overlap share them and must go in reverse order of
 * their making.
 */
#include "ModuleHarness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "TestSupport.h"

namespace testsupport {

// ---------------------------------------------------------------------------------------
// Signals.

Signal Signal::Sine(double hz, float amplitude)
{
    Signal s;
    s.kind = kSine;
    s.frequency = hz;
    s.amplitude = amplitude;
    return s;
}

Signal Signal::Noise(float amplitude, uint32_t seed)
{
    Signal s;
    s.kind = kNoise;
    s.amplitude = amplitude;
    s.seed = seed;
    return s;
}

Signal Signal::Impulse(long at, float amplitude)
{
    Signal s;
    s.kind = kImpulse;
    s.impulseAt = at;
    s.amplitude = amplitude;
    return s;
}

Signal Signal::Burst(long at, long frames, double hz, float amplitude)
{
    Signal s;
    s.kind = kBurst;
    s.impulseAt = at;
    s.length = frames;
    s.frequency = hz;
    s.amplitude = amplitude;
    return s;
}

Signal Signal::DC(float level)
{
    Signal s;
    s.kind = kDC;
    s.amplitude = level;
    return s;
}

namespace {

// A hash of (seed, frame) mapped to [-1, 1): noise that does not depend on how it is cut.
float NoiseAt(uint32_t seed, long frame)
{
    // The seed fills the upper 32 bits and the frame is folded in below, then shifts and
    // multiplications spread every input bit, so neighbouring frames give unrelated values. No
    // state is carried from one sample to the next.
    uint64_t x = ((uint64_t)seed << 32) ^ (uint64_t)frame;
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    // The top 53 bits, as many as a double holds exactly, are scaled by 2^-53 into 0..1 and then
    // stretched to -1..1.
    return (float)((double)(x >> 11) * (1.0 / 9007199254740992.0) * 2.0 - 1.0);
}

size_t Clip(size_t to, size_t size)
{
    // Only the end of a range is clipped; a `from` at or past the clipped end makes the range
    // empty, for which the measurements below return 0.
    return to < size ? to : size;
}

}   // namespace

std::vector<float> Generate(const Signal& s, long start, size_t frames, double rate)
{
    std::vector<float> out(frames, 0.0f);
    for (size_t i = 0; i < frames; i++) {
        long f = start + (long)i;
        switch (s.kind) {
        case Signal::kSine:
            out[i] = (float)(s.amplitude * std::sin(2.0 * M_PI * s.frequency * (double)f / rate + s.phase));
            break;
        case Signal::kNoise: out[i] = s.amplitude * NoiseAt(s.seed, f); break;
        case Signal::kImpulse: out[i] = f == s.impulseAt ? s.amplitude : 0.0f; break;
        case Signal::kDC: out[i] = s.amplitude; break;
        case Signal::kBurst:
            // The end is exclusive: a burst at 100 of 50 frames sounds from 100 to 149. The phase
            // follows the absolute frame, not the burst's start, so the first sample need not be
            // zero.
            if (f >= s.impulseAt && f < s.impulseAt + s.length)
                out[i] = (float)(s.amplitude * std::sin(2.0 * M_PI * s.frequency * (double)f / rate + s.phase));
            break;
        default: break;
        }
    }
    return out;
}

double PeakOf(const std::vector<float>& x, size_t from, size_t to)
{
    to = Clip(to, x.size());
    return from < to ? Peak(x.data() + from, to - from) : 0.0;
}

double RmsOf(const std::vector<float>& x, size_t from, size_t to)
{
    to = Clip(to, x.size());
    return from < to ? Rms(x.data() + from, to - from) : 0.0;
}

double MeanOf(const std::vector<float>& x, size_t from, size_t to)
{
    to = Clip(to, x.size());
    return from < to ? Mean(x.data() + from, to - from) : 0.0;
}

double ToneOf(const std::vector<float>& x, size_t from, size_t to, double hz, double rate)
{
    to = Clip(to, x.size());
    return from < to ? ToneAmplitude(x.data() + from, to - from, hz, rate) : 0.0;
}

// ---------------------------------------------------------------------------------------
// The module that plays the input signal.

class ModuleHarness::Source : public CMachine {
public:
    Source()
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_pszType = "Input";
    }
    ~Source() override { ReleaseOutput(); }

    CSignalBuffer* GetData(int n) override
    {
        m_iChannels = m_bStereo ? 2 : 1;
        // A buffer from BeginProcess is passed on as it is, and nothing is generated for this
        // call.
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        std::vector<float> l = Generate(m_Left, m_lStart, (size_t)n, m_dRate);
        std::memcpy(out, l.data(), sizeof(float) * (size_t)n);
        bool silent = Silent(m_Left, l);
        // The buffer's own channel count is checked too, since the right pointer is written only
        // when the buffer really has two channels.
        if (m_bStereo && m_pOutput->m_iChannels == 2) {
            std::vector<float> r = Generate(m_Right, m_lStart, (size_t)n, m_dRate);
            std::memcpy(m_pOutput->m_pRight, r.data(), sizeof(float) * (size_t)n);
            silent = silent && Silent(m_Right, r);
        }
        ApplyOutputGain(n);
        // The mark covers the whole buffer, so with a stereo input both sides must be silent.
        if (silent) m_pOutput->m_bSilent = 1;
        return EndProcess();
    }

    // Silence, or a block of a burst outside its sine.
    static bool Silent(const Signal& s, const std::vector<float>& block)
    {
        // Only kSilence and bursts can be marked. The zero blocks around an impulse, or a sine of
        // amplitude 0, go out as ordinary signal.
        if (s.kind == Signal::kSilence) return true;
        if (s.kind != Signal::kBurst) return false;
        for (float x : block)
            if (x != 0.0f) return false;
        return true;
    }

    Signal m_Left, m_Right;
    bool m_bStereo = false;
    double m_dRate = 44100.0;
    long m_lStart = 0;
};

// ---------------------------------------------------------------------------------------
// The harness.

namespace {
ModuleHarness::Creator s_pCreator = nullptr;
}

void ModuleHarness::SetCreator(Creator creator)
{
    s_pCreator = creator;
}

CMachine* ModuleHarness::Create(const char* typeName)
{
    // Without a creator or a name the result is null, which the constructor accepts as an empty
    // harness.
    return s_pCreator && typeName ? s_pCreator(typeName) : nullptr;
}

ModuleHarness::ModuleHarness(CMachine* module, int sampleRate)
    : m_pModule(module), m_iRate(sampleRate > 0 ? sampleRate : 44100)
{
    // The globals are saved before anything below overwrites them; the destructor puts these
    // values back.
    m_iSavedRate = g_iSampleRate;
    m_iSavedRate2 = g_iSampleRate2;
    m_iSavedTempo = g_iTempo;
    m_fSavedStep = g_fStepLength;
    g_iSampleRate = g_iSampleRate2 = m_iRate;
    // The step length depends on the rate, so it is worked out again for the new rate at the tempo
    // already in force.
    g_fStepLength = DefaultStepLength(m_iRate, g_iTempo);

    m_pPatch = new CInstrument;
    m_pEvents = m_pPatch->m_pEvents;   // the patch owns its event list
    m_pSource = new Source;
    m_pSource->m_pInstrument = m_pPatch;
    m_pSource->m_dRate = m_iRate;
    // The source is reached through a box, which is what a module's input slots point at. SetInput
    // does the connecting; until then the module has no input from here.
    m_pSourceBox = new CBox;
    m_pSourceBox->m_pMachine = m_pSource;
    std::snprintf(m_pSourceBox->m_szName, sizeof m_pSourceBox->m_szName, "Input1");
    m_pPitch = new CSignalBuffer;
    m_pPitch->Init(kBlock, true, 1);
    if (m_pModule) m_pModule->m_pInstrument = m_pPatch;
}

ModuleHarness::~ModuleHarness()
{
    // The module goes first, while the patch and the input box it points at still exist. After
    // Release this pointer is null and the delete does nothing.
    delete m_pModule;
    delete m_pSource;
    delete m_pSourceBox;
    delete m_pPitch;
    delete m_pPatch;
    g_iSampleRate = m_iSavedRate;
    g_iSampleRate2 = m_iSavedRate2;
    g_iTempo = m_iSavedTempo;
    g_fStepLength = m_fSavedStep;
}

CParam* ModuleHarness::Param(const char* name) const
{
    if (!m_pModule || !name) return nullptr;
    // All short names are tried before any long name, so a short name wins even over an earlier
    // parameter whose long name is the same.
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < m_pModule->m_iParamCount; i++) {
            CParam* p = m_pModule->m_pParams[i];
            if (!p) continue;
            const char* n = pass == 0 ? p->m_pszName : p->m_pszLongName;
            if (n && std::strcmp(n, name) == 0) return p;
        }
    }
    return nullptr;
}

bool ModuleHarness::Set(const char* name, float value)
{
    CParam* p = Param(name);
    if (!p) return false;
    // Both stored values are written directly, then SetValue is told the new value as well.
    p->m_fValue = p->m_fValue2 = value;
    p->SetValue(value);
    return true;
}

float ModuleHarness::Get(const char* name) const
{
    CParam* p = Param(name);
    // An unknown name reads as 0, the same as a parameter set to 0; use Param to tell them apart.
    return p ? p->m_fValue : 0.0f;
}

bool ModuleHarness::SetOption(const char* name, int index)
{
    CParam* p = Param(name);
    if (!p) return false;
    p->m_iRangeIndex = index;
    return true;
}

bool ModuleHarness::SetSecondOption(const char* name, int index)
{
    CParam* p = Param(name);
    if (!p) return false;
    // The second option index lives in the parameter's m_iPower field.
    p->m_iPower = index;
    return true;
}

bool ModuleHarness::SetOptionBits(const char* name, int bits, bool on)
{
    CParam* p = Param(name);
    if (!p) return false;
    // Only the given bits change; the other options packed in the same byte keep their state.
    if (on)
        p->m_iFlags2 |= bits;
    else
        p->m_iFlags2 &= ~bits;
    return true;
}

void ModuleHarness::SetTempo(int bpm)
{
    g_iTempo = bpm;
    g_fStepLength = DefaultStepLength(m_iRate, bpm);
}

void ModuleHarness::SetTimingWords(int tempo, float stepLength)
{
    // The two words are stored as given, with no check that they agree, unlike SetTempo, which
    // derives the second from the first.
    g_iTempo = tempo;
    g_fStepLength = stepLength;
}

void ModuleHarness::SetInput(const Signal& left)
{
    // The signal is stored even without a module. Connecting again reuses the same box and slot 0,
    // so a new signal replaces the old one and the frame position runs on.
    m_pSource->m_Left = left;
    m_pSource->m_bStereo = false;
    if (!m_pModule) return;
    m_pModule->m_pInputs[0] = m_pSourceBox;
    m_pModule->m_fAmounts[0] = 1.0f;
    m_pModule->m_iInputCount = 1;
    m_pModule->m_pFirstInput = m_pSourceBox;
}

void ModuleHarness::SetInput(const Signal& left, const Signal& right)
{
    // The one-signal overload switches stereo off, so it has to run before the right side is set
    // and stereo switched on.
    SetInput(left);
    m_pSource->m_Right = right;
    m_pSource->m_bStereo = true;
}

void ModuleHarness::ClearInput()
{
    if (!m_pModule) return;
    // Only the connection is cut; the source keeps its signals.
    m_pModule->m_pInputs[0] = nullptr;
    m_pModule->m_iInputCount = 0;
    m_pModule->m_pFirstInput = nullptr;
}

void ModuleHarness::SetPitch(const Signal& hz)
{
    m_PitchSignal = hz;
    m_bPitch = true;
}

void ModuleHarness::ClearPitch()
{
    m_bPitch = false;
}

void ModuleHarness::SetEditorAttached(bool attached)
{
    m_pPatch->m_bEditorAttached = attached ? 1 : 0;
}

void ModuleHarness::SetVoiceNumber(int voice)
{
    if (m_pModule) m_pModule->m_iVoiceNumber = voice;
}

void ModuleHarness::UseChildList(int child)
{
    // A number outside the child lists falls back to -1, the list itself. The module is told its
    // list as a single bit: child 3 gives the tag 8, and no child gives 0.
    m_iChild = (child >= 0 && child < kMidiChildLists) ? child : -1;
    if (m_pModule) m_pModule->m_iTag = m_iChild >= 0 ? 1 << m_iChild : 0;
}

void ModuleHarness::NoteOn(long frame, int note, int velocity, int voice, bool legato)
{
    if (voice < 0)
        AddEvent(frame, 0x90, note, velocity, kMidiKindHostNote, 0);
    else
        AddEvent(frame, 0x90, note, velocity, voice + 1, 2 | (legato ? 1 : 0));
}

void ModuleHarness::NoteOff(long frame, int note, int voice)
{
    // The status stays 0x90, as a note-on with velocity 0 means a note-off in MIDI.
    NoteOn(frame, note, 0, voice, false);
}

void ModuleHarness::Controller(long frame, int controller, int value, int channel)
{
    AddEvent(frame, 0xB0 | (channel & 15), controller, value, kMidiKindHostOther, 0);
}

void ModuleHarness::AddEvent(long frame, int status, int data1, int data2, int kind, int flags)
{
    m_Events.push_back({frame, status, data1, data2, kind, flags});
}

void ModuleHarness::WriteEvents(long start)
{
    m_pEvents->Clear();
    std::vector<Scheduled> due, later;
    // Everything before the end of this block is due, including events whose frame has already
    // passed; the rest waits in m_Events for a later block.
    for (const Scheduled& e : m_Events) (e.frame < start + kBlock ? due : later).push_back(e);
    m_Events.swap(later);
    // The sort is stable, so events on the same frame keep the order they were added in, such as a
    // note-off put before a new note-on.
    std::stable_sort(due.begin(), due.end(), [](const Scheduled& a, const Scheduled& b) { return a.frame < b.frame; });
    CMidiEvents* list = m_iChild >= 0 ? m_pEvents->m_pChildren[m_iChild] : m_pEvents;
    int count = 0;
    for (const Scheduled& e : due) {
        // At most kMidiEventCapacity - 1 events go into a block. Due events beyond that are
        // dropped, as they have already left m_Events.
        if (count >= kMidiEventCapacity - 1) break;
        MidiEvent& r = list->m_Events[count++];
        r.data1 = (uint8_t)e.data1;
        r.data2 = (int8_t)e.data2;
        r.kind = (int8_t)e.kind;
        r.flags = (uint8_t)e.flags;
        r.status = (uint8_t)e.status;
        // Offsets count from the block's start: with a start of 512, an event at 600 gets 88 and a
        // late one at 300 gets 0.
        r.offset = e.frame > start ? (int32_t)(e.frame - start) : 0;
    }
    list->m_iCount = count;
}

size_t ModuleHarness::Render(int blocks)
{
    size_t before = m_Left.size();
    for (int b = 0; b < blocks; b++) {
        // The counter, events and source position all move on before the module is pulled, so
        // everything it reads belongs to the same block.
        m_pPatch->m_lBlock++;
        WriteEvents(m_lFrame);
        m_pSource->m_lStart = m_lFrame;
        CSignalBuffer* o = nullptr;
        if (m_pModule) {
            if (m_bPitch) {
                std::vector<float> p = Generate(m_PitchSignal, m_lFrame, kBlock, m_iRate);
                std::memcpy(m_pPitch->m_pLeft, p.data(), sizeof(float) * kBlock);
                m_pPitch->m_iLength = kBlock;
                m_pModule->m_pPitchSignal = m_pPitch;
                m_pModule->m_bHasPitchSignal = 1;
            }
            o = m_pModule->GetData(kBlock);
        }
        // Blocks rendered without a module count here too.
        if (!o) m_iNullBlocks++;
        // A buffer shorter than a block is filled up with zeros and a longer one is cut, so every
        // block adds exactly 256 frames to both channels.
        int len = o ? std::min(o->m_iLength, (int)kBlock) : 0;
        for (int i = 0; i < kBlock; i++) {
            float l = i < len ? o->m_pLeft[i] : 0.0f;
            float r = i < len ? (o->m_iChannels == 2 ? o->m_pRight[i] : l) : 0.0f;
            m_Left.push_back(l);
            m_Right.push_back(r);
        }
        m_lFrame += kBlock;
    }
    return m_Left.size() - before;
}

// Whole blocks are rendered, so the total may pass the target: from an empty harness, frame 300
// gives 512 frames.
void ModuleHarness::RenderUntil(long frame)
{
    while ((long)m_Left.size() < frame) Render(1);
}

void ModuleHarness::Restart()
{
    // The input, pitch signal and child list choice stay as they are, and the patch's block
    // counter is not wound back.
    if (m_pModule) m_pModule->Reset();
    m_Left.clear();
    m_Right.clear();
    m_Events.clear();
    m_lFrame = 0;
    m_iNullBlocks = 0;
}

void ModuleHarness::NextBlock()
{
    m_pPatch->m_lBlock++;
    m_pEvents->Clear();
    // The source gets this block's start before m_lFrame moves to the next one. Events queued with
    // NoteOn or AddEvent are not written here; only Render takes them from the queue.
    m_pSource->m_lStart = m_lFrame;
    m_lFrame += kBlock;
}

CSignalBuffer* ModuleHarness::Pull(int n, CMachine* voice)
{
    CMachine* m = voice ? voice : m_pModule;
    if (!m) return nullptr;
    n = std::max(0, std::min(n, (int)kBlock));
    if (m_bPitch) {
        // The start comes from the source because NextBlock has already moved m_lFrame past the
        // current block. A full block of pitch is made even when n is smaller.
        std::vector<float> p = Generate(m_PitchSignal, m_pSource->m_lStart, kBlock, m_iRate);
        std::memcpy(m_pPitch->m_pLeft, p.data(), sizeof(float) * kBlock);
        m_pPitch->m_iLength = kBlock;
        m->m_pPitchSignal = m_pPitch;
        m->m_bHasPitchSignal = 1;
    } else {
        // Without a pitch both fields are cleared, so the one from an earlier pull does not
        // linger.
        m->m_pPitchSignal = nullptr;
        m->m_bHasPitchSignal = 0;
    }
    return m->GetData(n);
}

CMachine* ModuleHarness::Release()
{
    CMachine* m = m_pModule;
    // Clearing the pointer keeps the destructor from deleting the module. It still points at this
    // harness's patch and input box, so it must not be run once the harness is gone.
    m_pModule = nullptr;
    return m;
}

void ModuleHarness::BlockEvent(int offset, int status, int data1, int data2, int kind, int flags)
{
    // An event for a full list is ignored. The event goes to the patch's own list even when a
    // child list is chosen, and nothing is sorted, so the caller adds events in offset order.
    if (m_pEvents->m_iCount >= kMidiEventCapacity) return;
    MidiEvent& e = m_pEvents->m_Events[m_pEvents->m_iCount++];
    e = MidiEvent{(uint8_t)data1, (int8_t)data2, (int8_t)kind, (uint8_t)flags, (uint8_t)status, offset};
}

double ModuleHarness::GainAt(double hz, int settle, int measure, float amplitude)
{
    Signal s = Signal::Sine(hz, amplitude);
    SetInput(s);
    Render(settle);
    size_t from = Frames();
    Render(measure);
    size_t to = Frames();
    // The input is generated again for the measured frames, which works because an index into
    // Left() is also the absolute frame. That holds only while NextBlock has not moved the frame
    // on without output.
    std::vector<float> in = Generate(s, (long)from, to - from, m_iRate);
    double a = ToneOf(in, 0, in.size(), hz, m_iRate);
    // Both tones are measured over the same frames with the same window, so its effect largely
    // cancels. Only the left channel is read, and an input without a tone gives 0.
    return a > 0.0 ? ToneOf(m_Left, from, to, hz, m_iRate) / a : 0.0;
}

}   // namespace testsupport
