#include "Scope.h"

#include <cmath>
#include <cstring>
#include <xmmintrin.h>
#include <new>

#include "FastMath.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "ControllerUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/modulators/ModulatorUtil.h"

namespace {

// No parameter is evaluated as a signal; the panel reads most of them.
constexpr ParamTableRow kParams[] = {
    Param(&CScope::m_pAmp, "Amp", nullptr, kParamMidiScale, 0.0f, 2.0f, 1.0f),
    Param(&CScope::m_pRange, "Range", nullptr, kParamMidiScale, 0.0f, 2.0f, 1.0f),
    Param(&CScope::m_pOffset, "Offset", nullptr, kParamMidiScale, -1.0f, 1.0f, 0.0f),
    Param(&CScope::m_pPhase, "Phase", nullptr, kParamMidiScale, -1.0f, 1.0f, 0.0f),
    Param(&CScope::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 3.0f, 0.0f),
    Param(&CScope::m_pSync, "Sync", nullptr, kParamKindSwitch, 0.0f, 4.0f, 0.0f),
    Param(&CScope::m_pOverlayInput, "Overlay Input", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CScope::m_pFreeze, "Freeze", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CScope::m_pMute, "Mute", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CScope::m_pOverlayControl, "Overlay Control", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CScope::m_pControl, "Control", nullptr, kParamKindSwitch, 0.0f, 3.0f, 0.0f),
};

// A selector value as the index it stands for (-1 for what is no index).
int Index(float v)
{
    return v >= 0.0f && v < 1000.0f ? (int)v : -1;
}

// 0.1 x an approximate log2 of a frequency, from the bits of the float.
float LogControl(float hz)
{
    const float o = (float)BitsFromFloat(hz) * (1.0f / 8388608.0f) - 127.0f;
    const float f = o - std::floor(o);
    return ((f - f * f) * 0.346607f + o) * 0.1f;
}

// A sweep length halved until it fits the show length (or is 1 or less).
float FitSweep(float sweep, float show)
{
    for (int halvings = 0; sweep > 1.0f && sweep > show && halvings < 64; halvings++) sweep *= 0.5f;
    return sweep;
}

// count samples of from (none when null) into to, then zeros up to len.
void CopyPadded(float* to, const float* from, int count, int len)
{
    if (!from) count = 0;
    if (count > 0) std::memcpy(to, from, sizeof(float) * (size_t)count);
    if (len > count) std::memset(to + count, 0, sizeof(float) * (size_t)(len - count));
}

// count samples of from times a into to (four at a time), then zeros up to len.
void ScaleInto(float* to, const float* from, float a, int count, int len)
{
    int i = 0;
    const __m128 va = _mm_set1_ps(a);
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(to + i, _mm_mul_ps(_mm_loadu_ps(from + i), va));
    for (; i < count; i++) to[i] = from[i] * a;
    CopyPadded(to + i, nullptr, 0, len - i);
}

// Records count frames (the right channel too when right is not null) at the trace's write
// position, wrapping round its ring.
void WriteRun(CPlaywave& t, const float* left, const float* right, int count)
{
    if (!t.m_pWave || t.m_iSize <= 0) return;
    if (t.m_lWritePos < 0 || t.m_lWritePos >= t.m_iSize) t.m_lWritePos = 0;
    while (count > 0) {
        const int64_t room = t.m_iSize - t.m_lWritePos;
        const int part = count < room ? count : (int)room;
        std::memcpy(t.m_pWave->m_pLeft + t.m_lWritePos, left, sizeof(float) * (size_t)part);
        if (right) std::memcpy(t.m_pWave->m_pRight + t.m_lWritePos, right, sizeof(float) * (size_t)part);
        t.m_lWritePos += part;
        if (t.m_lWritePos >= t.m_iSize) t.m_lWritePos = 0;
        left += part;
        if (right) right += part;
        count -= part;
    }
}

// A trace as the picture reads it: its ring, its frames, the span shown and the write mark,
// both bounded by the frames. False without storage.
struct CapturedTrace {
    const CSignalBuffer* ring = nullptr;
    int length = 0;
    int span = 0;
    int64_t mark = 0;
};
bool Capture(const CPlaywave& t, CapturedTrace* out)
{
    *out = CapturedTrace{};
    const CSignalBuffer* b = t.m_pWave;
    int length = t.m_iSize;
    if (!b || length <= 0) return false;
    if (length > b->m_iCapacity) length = b->m_iCapacity;
    if (length <= 0) return false;
    int64_t span = t.m_lShowLength, mark = t.m_lWritePos;
    if (span < 0) span = 0;
    if (span > length) span = length;
    mark %= length;
    if (mark < 0) mark += length;
    out->ring = b;
    out->length = length;
    out->span = int(span);
    out->mark = mark;
    return true;
}

// The window the view reads of a trace: its frames from `start` on (round the ring), the span
// and one more (the time view's last step reads the frame after the span) and at least the
// spectrum's frames, at most the trace. The window reads as a ring that starts at 0 and keeps
// the trace's length (the marker is placed by it), so every view draws from it what it drew
// from the trace.
void CopyWindow(CSignalBuffer& to, const CapturedTrace& t, int start, int span)
{
    int count = span + 1 > CScopeStore::kMinWindow ? span + 1 : int(CScopeStore::kMinWindow);
    if (count > t.length) count = t.length;
    if (count > to.m_iAllocFrames[0]) count = to.m_iAllocFrames[0];
    const CSignalBuffer& ring = *t.ring;
    const bool two = ring.m_iChannels == 2 && ring.m_pChannel[1] && to.m_pChannel[1];
    const int first = count < t.length - start ? count : t.length - start;
    for (int c = 0; c < (two ? 2 : 1); c++) {
        std::memcpy(to.m_pChannel[c], ring.m_pChannel[c] + start, sizeof(float) * size_t(first));
        std::memcpy(to.m_pChannel[c] + first, ring.m_pChannel[c], sizeof(float) * size_t(count - first));
    }
    to.m_iCapacity = count;
    to.m_iLength = ring.m_iLength;
    to.SetChannels(two ? 2 : 1);
    to.m_bRing = 1;
    to.m_iRingStart = 0;
    to.m_bSilent = ring.m_bSilent;
    to.m_bBroken = ring.m_bBroken;
}

// The block's input as the meters read it.
void CopyBlock(CSignalBuffer& to, const CSignalBuffer& from)
{
    int n = from.m_iLength < to.m_iAllocFrames[0] ? from.m_iLength : to.m_iAllocFrames[0];
    if (n < 0) n = 0;
    const bool two = from.m_iChannels == 2 && from.m_pRight && to.m_pChannel[1];
    std::memcpy(to.m_pChannel[0], from.m_pLeft, sizeof(float) * size_t(n));
    if (two) std::memcpy(to.m_pChannel[1], from.m_pRight, sizeof(float) * size_t(n));
    to.m_iLength = n;
    to.SetChannels(two ? 2 : 1);
    to.m_bSilent = from.m_bSilent;
    to.m_bBroken = from.m_bBroken;
}

}   // namespace

CPlaywave::CPlaywave() : m_pWave(nullptr), m_lShowLength(0), m_lWritePos(0), m_iSize(0) {}

CPlaywave::~CPlaywave()
{
    Release();
}

void CPlaywave::Release()
{
    m_iSize = 0;
    m_pWave = nullptr;
}

CScope::CScope()
    : m_pLastInput(nullptr), m_pThrough(nullptr), m_fNoteLevel(0.0f), m_fSweepPos(0.0f), m_fFillPos(0.0f),
      m_fSweepLength(0.0f), m_iNotesOn(0), m_fScopeFreq(0.0f), m_pAmp(nullptr), m_pRange(nullptr), m_pOffset(nullptr),
      m_pPhase(nullptr), m_pMode(nullptr), m_pSync(nullptr), m_pOverlayInput(nullptr), m_pFreeze(nullptr),
      m_pMute(nullptr), m_pOverlayControl(nullptr), m_pControl(nullptr), m_bTransportRunning(0), m_dBeatPos(0.0),
      m_bRestart(0), m_bPassedInput(0), m_pRecording(nullptr)
{
    for (bool& s : m_bTraceSilent) s = false;
    MakeParams(kParams);
    m_pThrough = new (std::nothrow) CSignalBuffer;
    if (m_pThrough) m_pThrough->Init(kBlockFrames, false, 1);
    controllers::FinishStereoController(this, "Scope");
    m_bNoHistory = 1;
}

CScope::~CScope()
{
    delete m_pThrough;
    for (CPlaywave& t : m_aTraces) t.Release();
}

void CScope::ReleaseResources()
{
    BindTraces(nullptr);
    m_Stores.Release();
}

void CScope::Reset()
{
    CMachine::Reset();
    m_fNoteLevel = 0.0f;
    m_iNotesOn = 0;
    m_bRestart = 1;
}

void CScope::TransportStart()
{
    m_bTransportRunning = 1;
}

void CScope::TransportStop()
{
    m_bTransportRunning = 0;
}

int CScope::TraceSize(int sampleRate)
{
    return (int)((float)sampleRate * 1.090909f + 1.0f);
}

int CScope::TraceOf(float mode)
{
    if (!(mode >= float(kTraceMix))) return kTraceMix;
    if (mode >= float(kTraceControl)) return kTraceControl;
    return int(mode);
}

int CScope::RingStart(int64_t mark, int64_t base, float sweep, int length)
{
    if (length <= 0) return 0;
    // The sweep position to the nearest sample, bounded so that no value overflows.
    if (!std::isfinite(sweep)) sweep = 0.0f;
    if (sweep > 1.0e9f) sweep = 1.0e9f;
    if (sweep < -1.0e9f) sweep = -1.0e9f;
    const int64_t back = int64_t(sweep + 0.5f);
    int64_t start = (mark - base - back) % length;
    if (start < 0) start += length;
    return int(start);
}

void CScope::PrepareTraces(int sampleRate, bool whole)
{
    m_Stores.Prepare(TraceSize(sampleRate > 0 ? sampleRate : kDefaultSampleRate), whole);
}

void CScope::BindTraces(CScopeStore* store)
{
    // A store recorded into before (the rate went back to its size) starts from silence too.
    if (store && store->m_bRecorded)
        for (CSignalBuffer& r : store->m_Rings)
            for (int c = 0; c < 2; c++)
                if (r.m_pChannel[c]) std::memset(r.m_pChannel[c], 0, sizeof(float) * size_t(store->Frames()));
    for (int k = 0; k < kTraces; k++) {
        CPlaywave& t = m_aTraces[k];
        t.m_pWave = store ? &store->m_Rings[k] : nullptr;
        t.m_iSize = store ? store->Frames() : 0;
        t.m_lWritePos = 0;
        t.m_lShowLength = 512;
    }
    m_pRecording = store;
}

void CScope::PublishPicture(CScopeStore& store, int sync)
{
    CScopePicture& p = store.Writing();
    const int mode = TraceOf(m_pMode->m_fValue);
    CapturedTrace c;
    p.valid = Capture(m_aTraces[mode], &c) ? 1 : 0;
    p.locked = sync == kSyncTrigger || sync == kSyncClock;
    p.fillPos = m_fFillPos;
    p.trace = p.overlayTrace = -1;
    p.span = c.span;
    p.ringStart = 0;
    if (p.valid && c.span != 0) {
        const int64_t base = p.locked ? c.mark : c.span;
        const float sweep = m_fSweepPos;
        p.ringStart = RingStart(c.mark, base, sweep, c.length);
        CopyWindow(p.shown, c, p.ringStart, c.span);
        p.trace = mode;
        // A second trace behind: the other input, or the control trace.
        int overlay = -1;
        if (mode != kTraceMix && m_pOverlayInput->m_fValue > 0.0f)
            overlay = mode == kTraceInput1 ? kTraceInput2 : kTraceInput1;
        else if (m_pOverlayControl->m_fValue > 0.0f)
            overlay = kTraceControl;
        CapturedTrace o;
        if (overlay >= 0 && Capture(m_aTraces[overlay], &o)) {
            CopyWindow(p.overlay, o, RingStart(o.mark, base, sweep, o.length), c.span);
            p.overlayTrace = overlay;
        }
    }
    CopyBlock(p.through, *m_pThrough);
    store.Publish();
}

CSignalBuffer* CScope::GetData(int n)
{
    if (!m_bParamsMade || !m_pThrough) return nullptr;
    const bool mute = m_pMute->m_fValue > 0.0f, freeze = m_pFreeze->m_fValue > 0.0f;
    const int sync = Index(m_pSync->m_fValue), control = Index(m_pControl->m_fValue);
    // A second pull in the same block (another box or a modulation reads the scope) gets what
    // the first got: the input's own block is not the module's output buffer.
    if (m_bPassedInput && m_bEnabled && m_lBlock == BlockCounter()) return m_pLastInput;
    m_bPassedInput = 0;
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    m_pLastInput = ProcessInput(n);

    if (!m_pInstrument || !m_pInstrument->m_bEditorAttached) {
        // Not shown: a plain pass-through of the input's own block.
        if (mute) {
            GetOutputBuffer(n);
            EndProcess();
            return ClearOutput(n);
        }
        EndProcess();
        m_bPassedInput = 1;
        return m_pLastInput;
    }

    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const int D = TraceSize(rate);
    if (m_bRestart) {
        for (CPlaywave& t : m_aTraces) t.m_lWritePos = 0;
        m_iNotesOn = 0;
        m_bRestart = 0;
    }
    float* out = GetOutputBuffer(n);
    if (!out) {
        EndProcess();
        return nullptr;
    }
    const bool stereo = m_pOutput->m_iChannels == 2 && m_pOutput->m_pRight;
    // The traces record into the store the main thread made for this trace size; into none
    // while the store is for another size (the main thread has not sized them again yet).
    CScopeStore* store = m_Stores.Adopt();
    if (store && store->Frames() != D) store = nullptr;
    if (store != m_pRecording) BindTraces(store);
    for (int k = 0; k < kTraces; k++)
        if (m_aTraces[k].m_pWave) m_aTraces[k].m_pWave->SetChannels(k < kTraceControl && stereo ? 2 : 1);
    // The blocks of the first two inputs, already rendered in this block.
    const CSignalBuffer* inputs[2] = {nullptr, nullptr};
    float amounts[2] = {0.0f, 0.0f};
    for (int k = 0; k < 2; k++) {
        CPlaywave& t = m_aTraces[kTraceInput1 + k];
        if (m_iInputCount > k) {
            CMachine* m = InputMachine(k);
            inputs[k] = m ? m->GetData(n) : nullptr;
            amounts[k] = m_fAmounts[k];
        }
        if (inputs[k]) {
            m_bTraceSilent[kTraceInput1 + k] = false;
        } else if (!m_bTraceSilent[kTraceInput1 + k] && t.m_pWave) {
            t.m_pWave->m_iLength = t.m_iSize;
            t.m_pWave->Clear();
            t.m_pWave->m_bSilent = 1;
            m_bTraceSilent[kTraceInput1 + k] = true;
        }
    }

    m_bRotated = 0;
    m_pOutput->m_iLength = n < m_pOutput->m_iCapacity ? n : m_pOutput->m_iCapacity;
    m_pOutput->m_bSilent = 0;
    m_pThrough->SetChannels(stereo ? 2 : 1);
    m_pThrough->m_iLength = n < kBlockFrames ? n : kBlockFrames;
    const int len = m_pOutput->m_iLength < m_pThrough->m_iLength ? m_pOutput->m_iLength : m_pThrough->m_iLength;

    // Show length.
    const int64_t half = D / 2;
    const float range = m_pRange->m_fValue;
    int64_t L = (int64_t)((float)(half - 512) * 0.5f * (range >= 0.0f && range <= 2.0f ? range : 1.0f) + 512.5f);
    const float step = SafeStepLength();
    if (sync == kSyncBpm || sync == kSyncClock) {
        const double grid = std::floor((double)L / step) * step;
        L = grid >= step ? (int64_t)grid : (int64_t)step;
        const int64_t most = (int64_t)(4.0f * step);
        if (L > most) L = most;
    }
    if (L > half) L = half;
    if (L < 1) L = 1;
    for (int k = 0; k < kTraces; k++)
        if (k == kTraceMix || k == kTraceControl || m_aTraces[k].m_iSize) m_aTraces[k].m_lShowLength = L;

    CMidiEvents* events = GetEvents();
    int untilEvent = events ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) : n;
    EvaluateOutputLevel(n);

    const double blockStart = m_bTransportRunning ? g_dSongPosition : m_dBeatPos;
    double beat = blockStart;
    m_dBeatPos = beat;
    const double beatStep = g_dBeatsPerBlock / (n > 0 ? n : 1);

    // The received signals, read at (sample << their log2), never past their end.
    const controllers::ReceivedSignal pitch(m_pPitchSignal, m_bHasPitchSignal != 0);
    const controllers::ReceivedSignal phase(m_pTriggerSignal, m_bHasTriggerSignal != 0);

    const CSignalBuffer* in = m_pLastInput;
    const int inLen = in && in->m_pLeft ? (in->m_iLength < len ? in->m_iLength : len) : 0;
    const bool inStereo = in && in->m_iChannels == 2 && in->m_pRight;
    const float sr = (float)rate;
    const float Lf = (float)L;

    // Pass-through: the input (silence past its end) to the output and the meter's copy.
    CopyPadded(out, inLen > 0 ? in->m_pLeft : nullptr, inLen, len);
    std::memcpy(m_pThrough->m_pLeft, out, sizeof(float) * (size_t)len);
    if (stereo) {
        CopyPadded(m_pOutput->m_pRight, inLen > 0 ? (inStereo ? in->m_pRight : in->m_pLeft) : nullptr, inLen, len);
        std::memcpy(m_pThrough->m_pRight, m_pOutput->m_pRight, sizeof(float) * (size_t)len);
    }

    // Notes, sweep and control values sample by sample; the recording is gathered into runs,
    // each of which may first put the write positions back to 0 (a note-on under "Trigger", the
    // song grid under "Clock"), and written after the loop.
    struct Run {
        int begin, end;
        bool restart;
    };
    Run runs[kBlockFrames + 1];
    int runCount = 0;
    Run run = {0, 0, false};
    bool open = false;
    float controlTrace[kBlockFrames];

    float sweepPos = m_fSweepPos, fillPos = m_fFillPos, sweepLength = m_fSweepLength, scopeFreq = m_fScopeFreq,
          noteLevel = m_fNoteLevel;
    int notesOn = m_iNotesOn;
    // The sweep of "BPM", and of "Freq" and the log-frequency control for the last frequency.
    const float bpmSweep = FitSweep(step, Lf);
    uint32_t sweepKey = 0, logKey = 0;
    bool sweepKnown = false, logKnown = false;
    float freqSweep = 0.0f, logValue = 0.0f;

    // The sweep length and the control value of sample j, after its notes, for the choices that
    // need nothing but the frequency, the notes and the received phase.
    auto sweepAt = [&]() {
        switch (sync) {
        case kSyncFreq:
            if (!(scopeFreq > 0.1f)) return FitSweep(sweepLength, Lf);
            if (!sweepKnown || BitsFromFloat(scopeFreq) != sweepKey) {
                sweepKey = BitsFromFloat(scopeFreq);
                sweepKnown = true;
                freqSweep = FitSweep(sr / scopeFreq, Lf);
            }
            return freqSweep;
        case kSyncBpm: return bpmSweep;
        case kSyncNone: sweepPos = 0.0f; return 0.0f;
        default: return FitSweep(sweepLength, Lf);
        }
    };
    auto controlAt = [&](int j) {
        switch (control) {
        case kControlFreq:
            if (!logKnown || BitsFromFloat(scopeFreq) != logKey) {
                logKey = BitsFromFloat(scopeFreq);
                logKnown = true;
                logValue = LogControl(scopeFreq);
            }
            return logValue;
        case kControlPhase:
            if (phase.Present()) return phase.At(j, 0) * 0.5f + 0.5f;
            return 0.0f;
        case kControlTrigger: return notesOn > 0 ? 1.0f : 0.0f;
        case kControlNote: return noteLevel;
        default: return 0.0f;
        }
    };
    auto advanceSweep = [&]() {
        if (sweepLength > 0.0f) {
            sweepPos += 1.0f;
            if (sweepPos >= sweepLength) sweepPos = std::fmod(sweepPos, sweepLength);
        }
    };
    // Without "Freeze", "Trigger" and "Clock" every sample is recorded and nothing restarts.
    const bool plain = !freeze && sync != kSyncTrigger && sync != kSyncClock;

    for (int j = 0; j < len;) {
        // The notes of sample j, then the samples up to the next note.
        bool restart = false;
        ReadFrameEvents(events, m_iEventCursor, j, n, n, untilEvent,
                        [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
                            if ((status & 0xF0) != 0x90 || !NoteEventForVoice(flags, kind, m_iVoiceNumber)) return;
                            if (d2 > 0) {
                                noteLevel = d1 * 0.007874016f;
                                if (!freeze) sweepPos = 0.0f;
                                if (sync == kSyncTrigger) {
                                    restart = true;
                                    notesOn = 0;
                                }
                                fillPos = 0.0f;
                                // The table entry of the note number itself, four octaves
                                // below the note: the sweep then spans sixteen periods.
                                scopeFreq = (float)g_dNoteFreqTable[d1];
                                notesOn++;
                            } else {
                                notesOn = notesOn > 0 ? notesOn - 1 : 0;
                            }
                        });
        const int end = untilEvent >= 0 && untilEvent < len - j - 1 ? j + 1 + untilEvent : len;
        untilEvent -= end - j - 1;

        if (plain) {
            if (!open) {
                run = {j, j, false};
                open = true;
            }
            run.end = end;
            for (; j < end; j++) {
                if (pitch.Present()) scopeFreq = std::fabs(pitch.At(j, 0));
                sweepLength = sweepAt();
                controlTrace[j] = controlAt(j);
                advanceSweep();
            }
            continue;
        }

        for (; j < end; j++, restart = false) {
            if (pitch.Present()) scopeFreq = std::fabs(pitch.At(j, 0));
            bool stopped = false;
            if (sync == kSyncTrigger) {
                sweepLength = 0.0f;
                sweepPos = 0.0f;
                fillPos += 1.0f;
                if (fillPos >= Lf) {
                    fillPos = Lf;
                    stopped = true;
                }
            } else if (sync == kSyncClock) {
                sweepLength = Lf;
                sweepPos = -1.0f;
                const float m = std::fmod((float)(beat * 4.0 * step), Lf);
                if (m < 1.0f / Lf) {
                    restart = true;
                    notesOn = 0;
                    sweepPos = 0.0f;
                }
                beat += beatStep;
                fillPos = m;
            } else {
                sweepLength = sweepAt();
            }

            if (restart) {
                if (open) runs[runCount++] = run;
                run = {j, j, true};
                open = true;
            }
            if (freeze || stopped) {
                if (open) runs[runCount++] = run;
                open = false;
                continue;
            }
            if (!open) {
                run = {j, j, false};
                open = true;
            }
            run.end = j + 1;
            controlTrace[j] = controlAt(j);
            advanceSweep();
        }
    }
    if (open) runs[runCount++] = run;
    m_fSweepPos = sweepPos;
    m_fFillPos = fillPos;
    m_fSweepLength = sweepLength;
    m_fScopeFreq = scopeFreq;
    m_fNoteLevel = noteLevel;
    m_iNotesOn = notesOn;

    // The first two inputs times their amounts (silence past their ends), for their traces.
    float scaled[2][2][kBlockFrames];
    bool recorded = false;
    for (int r = 0; r < runCount; r++) recorded = recorded || runs[r].end > runs[r].begin;
    for (int k = 0; k < 2 && recorded; k++) {
        const CSignalBuffer* b = inputs[k];
        if (!b || !b->m_pLeft) continue;
        const int bLen = b->m_iLength < 0 ? 0 : (b->m_iLength < len ? b->m_iLength : len);
        const float* right = b->m_iChannels == 2 && b->m_pRight ? b->m_pRight : b->m_pLeft;
        ScaleInto(scaled[k][0], b->m_pLeft, amounts[k], bLen, len);
        ScaleInto(scaled[k][1], right, amounts[k], bLen, len);
    }
    for (int r = 0; r < runCount; r++) {
        const Run& w = runs[r];
        if (w.restart)
            for (CPlaywave& t : m_aTraces) t.m_lWritePos = 0;
        const int count = w.end - w.begin;
        if (count <= 0) continue;
        WriteRun(m_aTraces[kTraceMix], m_pThrough->m_pLeft + w.begin, stereo ? m_pThrough->m_pRight + w.begin : nullptr,
                 count);
        for (int k = 0; k < 2; k++)
            if (inputs[k] && inputs[k]->m_pLeft)
                WriteRun(m_aTraces[kTraceInput1 + k], scaled[k][0] + w.begin, stereo ? scaled[k][1] + w.begin : nullptr,
                         count);
        WriteRun(m_aTraces[kTraceControl], controlTrace + w.begin, nullptr, count);
    }
    m_dBeatPos = blockStart + g_dBeatsPerBlock;
    if (store) {
        store->m_bRecorded = 1;
        PublishPicture(*store, sync);
    }
    ApplyOutputGain(n);
    CSignalBuffer* result = EndProcess();
    if (mute) return ClearOutput(n);
    return result;
}
