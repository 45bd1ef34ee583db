// The voice rig of the sample players' fuzz targets, made for speed: the patch the module sits in
// is built once per process and started over for every input (building a patch costs more than
// most inputs' rendering). The engine runs at 8000 Hz, so that a player's 10 ms crossfade ends
// after 80 frames, or at 1000 Hz for sampler_load, sample_wav and granular_load, which render
// the most: the targets give their block lengths and note offsets as at 8000 Hz and Frames
// scales them to the rig's rate, so that a block lasts as long: a note plays through the same
// stretch of its sample, a crossfade ends after the same part of a block and a grain spans the
// same part of a block, for an eighth of the work (a pitch, in Hz, steps eight times further;
// the input chooses the pitch). sfz and sf2 render little and keep 8000 Hz.
//
// The modules are kept too (building one, with its work buffers on fresh memory, costs more
// than most inputs' loading). When a rig ends, its module and the voice clones it made are
// put back as a constructor leaves them (ResetForReuse: field by field a new module, which
// tests/modules/samplers checks) and wait for the next rigs of the same rate; a clone the
// module asks for is such a spare, set up by InitVoice as NewVoice sets up a new one
// (KeptModule). A target whose input was refused before it touched the module (a WAV, SFZ or
// SoundFont load that failed: such a load changes nothing of the module, and the targets check
// that the list is still the one it had) calls KeepModule, and the module waits as it is,
// without the reset. A rig with a patch of its own builds a new module and deletes it, with
// the clones the engine makes for it.
//
// What a module reads of its patch is the event list and its child lists, the block counter,
// and the "starting" and "editor attached" bytes; Restart gives each the value of a patch just
// built, so an input renders the same with a kept patch as with a new one (the test
// test_fuzz checks this over the players' seed corpora). Pass fresh = true for a new patch per rig.
//
// Pushes a pitch and a phase signal into the module or into its voice clones the way the test
// rig (tests/support/VoiceRig.h) does. What pushes them (the box, the three drivers and the
// pitch and phase buffers of each oversampling factor) is kept too: a rig takes a set from the
// process's spares and gives it back when it ends (a rig made while another lives gets a set of
// its own). A driver's pull changes nothing of the driver or the box, and a buffer taken into
// use is zeroed and then filled whole, so a kept set pushes what a new one would; Oversample
// picks the factor's buffers instead of reallocating one pair on every change of factor.
#pragma once

#include <cstring>
#include <vector>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "SignalBuffer.h"

namespace generatorfuzz {

constexpr int kTimingRate = 8000;   // the rate the targets' block lengths and offsets are given at
constexpr int kFastRate = 1000;   // the rate of the rigs that render the most
// The oversampledShare of the sample players' targets: their 16 times oversampled blocks last
// half (Sampler: a note's 10 ms crossfade still ends inside the block it starts in, so the
// steady runs after it are reached) or a quarter (Granular: its fades and position ramp still
// end inside the pass) as long as at the engine rate.
constexpr int kSamplerOversampledShare = 2;
constexpr int kGranularOversampledShare = 4;

// A length or offset given in frames at kTimingRate, in frames at the given rate (a length
// stays at least one frame).
constexpr int FramesAt(int rate, int frames)
{
    const int scaled = frames * rate / kTimingRate;
    return scaled > 0 || frames <= 0 ? scaled : 1;
}

class KeptPatch {
public:
    // The process's kept patch, started over as a new one.
    static CInstrument* Restarted()
    {
        static KeptPatch kept;
        kept.Restart();
        return kept.m_pPatch;
    }

    KeptPatch()
        : m_pPatch(new CInstrument),
          m_lBlock(m_pPatch->m_lBlock),
          m_bStarting(m_pPatch->m_bStarting),
          m_bEditorAttached(m_pPatch->m_bEditorAttached)
    {
    }
    ~KeptPatch() { delete m_pPatch; }
    KeptPatch(const KeptPatch&) = delete;
    KeptPatch& operator=(const KeptPatch&) = delete;

    void Restart()
    {
        m_pPatch->m_lBlock = m_lBlock;
        m_pPatch->m_bStarting = m_bStarting;
        m_pPatch->m_bEditorAttached = m_bEditorAttached;
        if (m_pPatch->m_pEvents) m_pPatch->m_pEvents->Clear();   // the child lists too
    }

    CInstrument* const m_pPatch;

private:
    const int64_t m_lBlock;
    const uint8_t m_bStarting;
    const uint8_t m_bEditorAttached;
};

// The box, the drivers and the signal buffers of a voice rig, kept for the next rig of the
// process (of any module type). The drivers push into the box's module (driver v into clone
// v - 1, the master for 0).
class RigParts {
public:
    static constexpr int kDrivers = 3;   // the module itself and its first two clones
    static constexpr int kFactors = 5;   // oversampling 1, 2, 4, 8, 16

    RigParts()
    {
        for (int v = 0; v < kDrivers; ++v) {
            drivers[v].m_pInputs[0] = &box;
            drivers[v].m_iInputCount = 1;
            drivers[v].m_iVoiceIndex = v - 1;
            drivers[v].m_iVoiceNumber = v - 1;
        }
    }
    RigParts(const RigParts&) = delete;
    RigParts& operator=(const RigParts&) = delete;

    // A spare set, or a new one when none is left.
    static RigParts* Take()
    {
        Spares& spares = SpareSets();
        if (!spares.first) return new RigParts;
        RigParts* p = spares.first;
        spares.first = p->m_pNext;
        p->m_pNext = nullptr;
        return p;
    }
    // Gives a set back for the next rig (its box no longer names a module).
    static void Give(RigParts* p)
    {
        p->box.m_pMachine = nullptr;
        Spares& spares = SpareSets();
        p->m_pNext = spares.first;
        spares.first = p;
    }

    CBox box;
    CMachine drivers[kDrivers];
    CSignalBuffer pitch[kFactors], phase[kFactors];

private:
    // The spare sets of the process (deleted at exit).
    struct Spares {
        RigParts* first = nullptr;
        ~Spares()
        {
            while (first) {
                RigParts* p = first;
                first = p->m_pNext;
                delete p;
            }
        }
    };
    static Spares& SpareSets()
    {
        static Spares spares;
        return spares;
    }

    RigParts* m_pNext = nullptr;
};

// The modules rigs left for the next ones, each with the rate it was built at (the last one
// left is taken first; deleted at exit). Every one of them is as a constructor leaves it.
template <class M>
class SpareModules {
public:
    static constexpr int kKept = 8;   // the modules and clones of a target's rigs alive at once, and some

    static SpareModules& Of()
    {
        static SpareModules spares;
        return spares;
    }
    ~SpareModules()
    {
        while (m_iCount > 0) delete m_pModule[--m_iCount];
    }
    // A module built at this rate, or null.
    M* Take(int rate)
    {
        for (int i = m_iCount - 1; i >= 0; --i) {
            if (m_iRate[i] != rate) continue;
            M* m = m_pModule[i];
            Remove(i);
            return m;
        }
        return nullptr;
    }
    void Give(M* m, int rate)
    {
        if (m_iCount == kKept) {   // the oldest goes
            delete m_pModule[0];
            Remove(0);
        }
        m_pModule[m_iCount] = m;
        m_iRate[m_iCount++] = rate;
    }

private:
    void Remove(int i)
    {
        for (int j = i + 1; j < m_iCount; ++j) {
            m_pModule[j - 1] = m_pModule[j];
            m_iRate[j - 1] = m_iRate[j];
        }
        --m_iCount;
    }
    M* m_pModule[kKept] = {};
    int m_iRate[kKept] = {};
    int m_iCount = 0;
};

// The class of the modules the rigs build: the player itself, except that a voice clone it
// makes is a spare module of the process, set up by InitVoice, where NewVoice makes a new one
// (ResetForReuse leaves a spare field by field as new). A rig with a patch of its own builds
// the player class itself.
template <class M>
class KeptModule final : public M {
public:
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override
    {
        M* v = SpareModules<M>::Of().Take(g_iSampleRate);
        if (!v) v = new KeptModule<M>;
        if (v) v->InitVoice(master, voiceIndex);
        return v;
    }
};

template <class M>
class KeptVoiceRig {
public:
    static constexpr int kBlock = 256;   // buffer capacity (a block is at most this long)
    static constexpr int kDrivers = RigParts::kDrivers;

    explicit KeptVoiceRig(bool fresh = false, int rate = kTimingRate)
        : m_iRate(rate),
          m_iSavedRate(g_iSampleRate),
          m_iSavedRate2(g_iSampleRate2),
          m_fSavedStep(g_fStepLength),
          m_pOwnPatch(fresh ? new CInstrument : nullptr),
          m_pParts(fresh ? new RigParts : RigParts::Take()),
          patch(m_pOwnPatch ? *m_pOwnPatch : *KeptPatch::Restarted()),
          box(m_pParts->box),
          drivers(m_pParts->drivers)
    {
        g_iSampleRate = g_iSampleRate2 = rate;
        g_fStepLength = DefaultStepLength(rate, g_iTempo);
        osc = fresh ? nullptr : SpareModules<M>::Of().Take(rate);
        if (!osc) osc = fresh ? new M : new KeptModule<M>;
        osc->m_pInstrument = &patch;
        box.m_pMachine = osc;
        Oversample(1);
        SetPitch(440.0f);
        SetPhaseSignal(0.0f);
    }
    ~KeptVoiceRig()
    {
        if (m_pOwnPatch) {
            delete osc;
        } else {
            // At the rig's rate, as they were built: the clones first, each reset and left for
            // the next rigs, then the module.
            if (!m_bKeepModule) {
                for (int i = 0; i < kMaxVoices; ++i) {
                    CMachine* v = osc->m_pVoices[i];
                    if (!v || v == osc) continue;
                    osc->m_pVoices[i] = nullptr;
                    M* clone = static_cast<M*>(v);
                    clone->ResetForReuse();
                    SpareModules<M>::Of().Give(clone, m_iRate);
                }
                osc->ResetForReuse();
            }
            SpareModules<M>::Of().Give(osc, m_iRate);
        }
        if (m_pOwnPatch) {
            delete m_pOwnPatch;
            delete m_pParts;
        } else {
            KeptPatch::Restarted();   // nothing of this input stays in the patch
            RigParts::Give(m_pParts);
        }
        g_iSampleRate = m_iSavedRate;
        g_iSampleRate2 = m_iSavedRate2;
        g_fStepLength = m_fSavedStep;
    }
    KeptVoiceRig(const KeptVoiceRig&) = delete;
    KeptVoiceRig& operator=(const KeptVoiceRig&) = delete;

    // A length or offset given in frames at kTimingRate, in frames at this rig's rate (while
    // the factor is above 1, at a rate oversampledShare times lower).
    int Frames(int frames) const { return FramesAt(m_iRate / (m_iFactor > 1 ? oversampledShare : 1), frames); }

    // The module is as it was built (nothing was loaded into it, nothing rendered, no voice
    // made): it waits for the next rig without a reset. Not for a rig with a patch of its own.
    void KeepModule() { m_bKeepModule = !m_pOwnPatch; }

    // The pitch and phase signals of this oversampling factor (a power of two up to 16): set
    // up as a new pair of 256-frame buffers would be, zeroed.
    void Oversample(int oversampling)
    {
        int log2 = 0;
        while (log2 < RigParts::kFactors - 1 && (2 << log2) <= oversampling) ++log2;
        m_iFactor = 1 << log2;
        pitchBuffer = &m_pParts->pitch[log2];
        phaseBuffer = &m_pParts->phase[log2];
        pitchBuffer->Init(kBlock, true, 1 << log2);
        phaseBuffer->Init(kBlock, true, 1 << log2);
    }

    void SetPitch(float hz) { Fill(pitchBuffer, hz); }
    void SetPhaseSignal(float cycles) { Fill(phaseBuffer, cycles); }

    // Clone v - 1 of the module for voice v > 0, the module itself for voice 0.
    M* Voice(int v) { return v == 0 ? osc : static_cast<M*>(osc->m_pVoices[v - 1]); }

    // One block of n frames of voice v (call NextBlock first when a new block begins).
    const float* Pull(int v = 0, int n = -1)
    {
        if (n < 0) n = Frames(kBlock);
        drivers[v].PropagateTriggerSignals(withPitch ? pitchBuffer : nullptr, withPhase ? phaseBuffer : nullptr, false,
                                           drivers[v].m_iVoiceNumber);
        CSignalBuffer* out = Voice(v)->GetData(n);
        if (record && out) {
            const int len = out->m_iLength < n ? out->m_iLength : n;
            for (int c = 0; c < (out->m_iChannels == 2 ? 2 : 1); ++c) {
                const float* x = c == 0 ? out->m_pLeft : out->m_pRight;
                record->insert(record->end(), x, x + len);
            }
        }
        return out ? out->m_pLeft : nullptr;
    }
    // A new block of the patch: its counter moves on and its event list is emptied.
    void NextBlock()
    {
        patch.m_lBlock++;
        if (patch.m_pEvents) patch.m_pEvents->Clear();
    }
    // A note event of the current block (host notes: kind -1, flags 0), in offset order; the
    // offset is in frames at the rig's rate.
    void Note(int offset, int velocity, int kind = -1, int flags = 0, int status = 0x90)
    {
        CMidiEvents* list = patch.m_pEvents;
        if (!list || list->m_iCount >= kMidiEventCapacity) return;
        list->m_Events[list->m_iCount++] =
            MidiEvent{(uint8_t)60, (int8_t)velocity, (int8_t)kind, (uint8_t)flags, (uint8_t)status, offset};
    }

private:
    // Every frame of the buffer set to value: one value, then copies of what is set, doubling
    // (a 16 times oversampled buffer in 13 copies, where a loop of 4096 stores paid a
    // coverage compare each).
    static void Fill(CSignalBuffer* b, float value)
    {
        const int n = b->m_iCapacity;
        float* x = b->m_pLeft;
        if (n <= 0 || !x) return;
        x[0] = value;
        for (int done = 1; done < n; done *= 2)
            std::memcpy(x + done, x, sizeof(float) * (size_t)(n - done < done ? n - done : done));
    }

    const int m_iRate;
    const int m_iSavedRate, m_iSavedRate2;
    const float m_fSavedStep;
    CInstrument* const m_pOwnPatch;
    RigParts* const m_pParts;
    bool m_bKeepModule = false;
    int m_iFactor = 1;

public:
    CInstrument& patch;
    M* osc;
    CBox& box;
    CMachine (&drivers)[kDrivers];
    CSignalBuffer* pitchBuffer = nullptr;   // the pitch and phase signals of the current factor
    CSignalBuffer* phaseBuffer = nullptr;
    bool withPitch = true;
    bool withPhase = false;
    std::vector<float>* record = nullptr;   // when set, every pulled block is appended (right channel after left)
    // Blocks and note offsets of an oversampled pass last this many times less than at the
    // factor 1, with the notes at the same places in them: a pass 16 times oversampled renders
    // 16 / oversampledShare times the inner samples of one at the factor 1, not 16 times.
    int oversampledShare = 1;
};

// Block lengths and note offsets of LoadAndRenderOn, given at kTimingRate, on this rig.
template <class M>
int RigFrames(const KeptVoiceRig<M>& rig, int frames)
{
    return rig.Frames(frames);
}

// The pitch and phase signals of LoadAndRenderOn at this oversampling factor, from the rig's kept buffers.
template <class M>
void Oversample(KeptVoiceRig<M>& rig, int oversampling)
{
    rig.Oversample(oversampling);
}

}   // namespace generatorfuzz
