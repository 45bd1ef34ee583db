#include "Keyboard.h"

#include <cstring>

#include "ControllerUtil.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/modulators/ModulatorUtil.h"

using namespace controllers;

namespace {

enum { kSlotPitchbend = 0, kSlotModwheel = 1 };

constexpr int kRampSteps = 64;
constexpr int kRingMask = kKeyboardRingSize - 1;
constexpr int kStatusPitchBend = 0xE0;   // channel 1
constexpr int kControllerModwheel = 1;
constexpr int kNoteIndexMax = 127;   // notes from a "Pattern" reach 255; the velocity table has 128

constexpr ParamTableRow kParams[] = {
    Param(&CKeyboard::m_pPitchbend, "Pitchb", "Pitchbend", kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CKeyboard::m_pModwheel, "Modw", "Modwheel", kParamKnob, 0.0f, 1.0f, 0.0f),
};

// One tick of a controller smoother: false while it rests; an idle one comes to rest and counts
// as moved, a running one takes its next step.
bool Tick(KRamp& r)
{
    if (r.m_iRemaining == 0) return false;
    r.Advance();
    return true;
}

// A float truncated to an int, kept within a range an int holds.
int Truncate(float x)
{
    if (!(x > -1073741824.0f)) return x == x ? -1073741824 : 0;
    return x < 1073741824.0f ? (int)x : 1073741824;
}

}   // namespace

CKeyboard::CKeyboard()
    : m_pLastInput(nullptr), m_pPitchbend(nullptr), m_pModwheel(nullptr), m_lEventTotal(0), m_bPassedInput(0)
{
    m_PitchbendRamp.Init(kRampSteps);
    m_ModwheelRamp.Init(kRampSteps);
    std::memset(m_aHeldNotes, 0, sizeof m_aHeldNotes);
    std::memset(m_aHeldVelocity, 0, sizeof m_aHeldVelocity);
    m_iHeldCount = 0;
    for (auto& slot : m_aShownHeld)
        for (RelaxedWord<uint16_t>& e : slot) e = 0;
    for (RelaxedWord<uint8_t>& c : m_aShownCount) c = 0;
    m_iShownVoices = 0;
    for (std::atomic<int>& e : m_aKeyQueue) e.store(0, std::memory_order_relaxed);
    m_iKeyRead.store(0, std::memory_order_relaxed);
    m_iKeyWrite.store(0, std::memory_order_relaxed);
    MakeParams(kParams);
    FinishModule("Keyboard", "Keyboard", kMachineStereoChoice);
    m_bNoHistory = 1;
}

void CKeyboard::Reset()
{
    CMachine::Reset();
    // Pending on-screen keys are dropped by the reader moving up to the writer: the write index
    // belongs to the panel.
    m_iKeyRead.store(m_iKeyWrite.load(std::memory_order_acquire), std::memory_order_release);
    std::memset(m_aHeldVelocity, 0, sizeof m_aHeldVelocity);
    m_iHeldCount = 0;
    PublishHeld();
}

void CKeyboard::PublishHeld()
{
    CKeyboard* master = this;
    int slot = 0;
    if (m_iVoiceIndex >= 0 && m_iVoiceIndex < kMaxVoices && m_pMaster && m_pMaster != this &&
        m_pMaster->m_iVoiceIndex == -1) {
        master = static_cast<CKeyboard*>(m_pMaster);
        slot = m_iVoiceIndex + 1;
    } else if (m_iVoiceIndex != -1) {
        return;
    }
    const int count = ClampInt(m_iHeldCount, 0, kKeyboardHeldMax);
    int shown = 0;
    for (int i = 0; i < count; i++) {
        const int note = m_aHeldNotes[i];
        if (note < 0 || note > kNoteIndexMax) continue;
        master->m_aShownHeld[slot][shown++] = uint16_t(note | m_aHeldVelocity[note] << 8);
    }
    master->m_aShownCount[slot] = uint8_t(shown);
    if (slot == 0) {
        const int voices = ClampInt(m_iVoiceCount, 0, kMaxVoices);
        for (int v = ClampInt(m_iShownVoices, 0, kMaxVoices); v < voices; v++) m_aShownCount[v + 1] = 0;
        m_iShownVoices = voices;
    }
}

void CKeyboard::QueueKey(int entry)
{
    const int w = m_iKeyWrite.load(std::memory_order_relaxed) & kRingMask;
    m_aKeyQueue[w].store(entry, std::memory_order_relaxed);
    m_iKeyWrite.store((w + 1) & kRingMask, std::memory_order_release);
}

void CKeyboard::AddHeld(int note, int velocity)
{
    // A sixteenth note goes to index 15 but is not counted.
    const int count = ClampInt(m_iHeldCount, 0, kKeyboardHeldMax);
    m_aHeldNotes[count] = note;
    m_iHeldCount = count + 1 > kKeyboardHeldMax ? kKeyboardHeldMax : count + 1;
    m_aHeldVelocity[ClampInt(note, 0, kNoteIndexMax)] = (uint8_t)velocity;
}

void CKeyboard::RemoveHeld(int note)
{
    const int count = ClampInt(m_iHeldCount, 0, kKeyboardHeldMax);
    for (int i = 0; i < count; i++) {
        if (m_aHeldNotes[i] != note) continue;
        for (int k = i; k + 1 < count; k++) m_aHeldNotes[k] = m_aHeldNotes[k + 1];
        m_iHeldCount = count - 1;
        return;
    }
}

CSignalBuffer* CKeyboard::GetData(int n)
{
    // Events that arrived in blocks in which this module did not run may hold note-offs.
    CInstrument* patch = m_pInstrument;
    // A second pull in the same block (a box feeding two others) gets what the first got: the
    // headless pass-through leaves the output buffer unwritten.
    if (m_lBlock == BlockCounter() && m_bPassedInput && m_pLastInput && m_bEnabled) return m_pLastInput;
    m_bPassedInput = 0;
    if (patch && m_lBlock != BlockCounter()) {
        const CMidiEvents* pl = patch->m_pEvents;
        const int count = pl ? ClampInt(pl->m_iCount, 0, kMidiEventCapacity) : 0;
        const int64_t expected = m_lEventTotal + count;
        m_lEventTotal = patch->m_lEventTotal;
        if (expected != m_lEventTotal) Reset();
    }
    if (CSignalBuffer* done = BeginProcess(n)) return done;

    const int child = m_iBoxIndex;
    CMidiEvents* list = patch ? patch->m_pEvents : nullptr;
    const bool writes = patch && patch->m_bEditorAttached && m_bParamsMade && m_pOutput && list && !list->m_bChild &&
        child >= 0 && child < kMidiChildLists && list->m_pChildren[child];
    m_bPassedInput = writes ? 0 : 1;
    if (!writes) {
        // Without an editor: the input's own block, no events, the tag left as it came.
        m_pLastInput = ProcessInput(n);
        PublishHeld();
        EndProcess();
        return m_pLastInput;
    }

    m_PitchbendRamp.SetTarget(GetParamSignal(kSlotPitchbend, m_pPitchbend, n));
    m_ModwheelRamp.SetTarget(GetParamSignal(kSlotModwheel, m_pModwheel, n));
    const float* modPitchbend = ModCursor(this, kSlotPitchbend);
    const float* modModwheel = ModCursor(this, kSlotModwheel);

    // The stream for the modules above, in sample order, in child list `child`. Room is the
    // list's: a full list drops (and counts) what does not fit.
    GetEvents();
    list->m_pChildren[child]->Clear();
    PropagateTag(1 << child);
    int p = 0;
    auto write = [&](int j, int d1, int d2, int status, int kind, int flags) {
        if (list->InsertEvent(child, p, j, d1, d2, status, kind, flags)) p++;
    };
    int untilEvent = list->GetNextEventOffset(m_iEventCursor, 0, n, true);
    int sample = 0;
    auto input = [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
        if ((status & 0xF0) == kStatusNoteOn) {
            if (!NoteEventForVoice(flags, kind, m_iVoiceNumber)) return;
            write(sample, d1, d2, status, kind, flags);
            if (d2 > 0)
                AddHeld(d1, d2);
            else
                RemoveHeld(d1);
            return;
        }
        if (status == kStatusController && d1 == kControllerAllNotesOff) Reset();
        write(sample, d1, d2, status, kind, flags);
    };

    for (int j = 0; j < n; j++) {
        sample = j;
        if (modPitchbend) m_PitchbendRamp.SetTarget(modPitchbend[j]);
        if (modModwheel) m_ModwheelRamp.SetTarget(modModwheel[j]);
        if (j % kKeyboardTick == 0) {
            if (Tick(m_PitchbendRamp)) {
                const int v = (int)(ClampValue(m_PitchbendRamp.m_fValue * 0.5f + 0.5f, 0.0f, 1.0f) * 16383.0f);
                write(j, v & 0x7F, (v >> 7) & 0x7F, kStatusPitchBend, kMidiKindHostOther, 0);
            }
            if (Tick(m_ModwheelRamp))
                write(j, kControllerModwheel, Truncate(m_ModwheelRamp.m_fValue * 127.0f), kStatusController,
                      kMidiKindHostOther, 0);
        }

        // One on-screen key per sample.
        const int r = m_iKeyRead.load(std::memory_order_relaxed) & kRingMask;
        if (r != m_iKeyWrite.load(std::memory_order_acquire)) {
            const int e = m_aKeyQueue[r].load(std::memory_order_relaxed);
            m_iKeyRead.store((r + 1) & kRingMask, std::memory_order_release);
            const int note = e & 0xFF;
            if (e >= 256) {
                bool held = false;
                const int count = ClampInt(m_iHeldCount, 0, kKeyboardHeldMax);
                for (int i = 0; i < count && !held; i++) held = m_aHeldNotes[i] == note;
                if (!held) {
                    AddHeld(note, e >> 8);
                    write(j, note, e >> 8, kStatusNoteOn, kMidiKindHostNote, 0);
                }
            } else {
                RemoveHeld(note);
                write(j, note, 0, kStatusNoteOn, kMidiKindHostNote, 0);
            }
        }

        ReadFrameEvents(list, m_iEventCursor, j, n, n, untilEvent, input);
    }

    // The modules above render with the stream just written; the input passes unchanged.
    m_pLastInput = ProcessInput(n);
    EvaluateOutputLevel(n);
    CSignalBuffer* o = m_pOutput;
    const CSignalBuffer* in = m_pLastInput;
    m_bRotated = 0;
    int len = in && in->m_pLeft ? in->m_iLength : 0;
    if (len < 0) len = 0;
    if (len > o->m_iCapacity) len = o->m_iCapacity;
    o->m_iLength = len;
    if (len > 0) {
        std::memcpy(o->m_pLeft, in->m_pLeft, sizeof(float) * (size_t)len);
        if (o->m_pRight && o->m_pRight != o->m_pLeft)
            std::memcpy(o->m_pRight, in->m_pRight ? in->m_pRight : in->m_pLeft, sizeof(float) * (size_t)len);
    }
    o->m_iOversampling = in ? in->m_iOversampling : 1;
    o->m_iOversamplingLog2 = in ? in->m_iOversamplingLog2 : 0;
    o->m_bSilent = in ? in->m_bSilent : 1;
    PublishHeld();
    return EndProcess();
}
