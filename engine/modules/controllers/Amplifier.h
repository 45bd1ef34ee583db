#pragma once
// CAmplifier: the module "Amplifier" (category "Amplifier"), a voltage-controlled amplifier
// for the signal of its input boxes.
//
// The gain is the "Amp" level (2 x value, so 0.5 is unity; modulatable, "Mod" scales its
// modulation depth) times the gate gain that the notes reaching the module set: with
// "Trigger" on, a note-on opens the gate at its velocity gain (v / 127 x Velocity +
// 1 - Velocity); with "Gate" on as well, the last note-off closes it again. "Declick" smooths
// the gain with a one-pole filter (the "Declick Ramp" choice of "Amp": 453, 226, 110.53, 64 or
// 32 Hz), "Power Gain" takes the square root of the gain, and "Punch" exaggerates (or cuts)
// the part of a modulated level above the knob. A stereo output is panned with the
// constant-power law, by "Pan" or, with "Panorama", by the pan position captured at each new
// note.
//
// Placed upstream of a voice allocator, each voice clone follows its own voice's notes (note
// events carrying its voice number); in a plain chain the module follows the host's notes.
// Notes reach it only as events. A module whose output has been silent for a second and that
// sees no events stops pulling its input, and a closed gate with no held notes outputs
// silence without pulling its input at all.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"
#include "ValueMemo.h"

class CMidiEvents;
class CParam;
class CSignalBuffer;

class CAmplifier : public TModule<CAmplifier> {
public:
    CAmplifier();

    // The base's load; a stored "Declick Ramp" choice outside the five is taken as the nearest.
    void Load(CStorage* storage) override;
    void Reset() override;
    CSignalBuffer* GetData(int n) override;
    // A voice clone whose gate is closed, with no held note, no event and a silent previous
    // block: the block is silent again without pulling anything but the settled sources of
    // "Amp".
    bool IdleBlock(int n) override;

    // Smoothing frequencies of the "Declick Ramp" choices "Fast", "Medium", "Normal",
    // "Slow", "Smooth" (the power word of "Amp").
    static constexpr int kDeclickChoices = 5;
    static const float kDeclickHz[kDeclickChoices];
    // The names of those choices and of the "Range" choices of "Punch", in menu order.
    static const char* const kDeclickNames[kDeclickChoices];   // "Fast" ... "Smooth"
    static const char* const kPunchRangeNames[4];   // "1", "2", "4", "8"
    // The declick frequency of a choice (a choice outside 0..4 counts as the nearest one).
    static float DeclickFrequency(int choice);
    // The punch factor of a "Range" choice of "Punch" ("1", "2", "4", "8"): 4 x range - 1.
    static float PunchFactor(int rangeIndex);

    CParam* m_pAmp;   // slot 0
    CParam* m_pVelocity;   // slot 1
    CParam* m_pPan;   // slot 2
    CParam* m_pMod;   // slot 3
    CParam* m_pTrigger;
    CParam* m_pGate;
    CParam* m_pDeclick;
    CParam* m_pPanorama;
    CParam* m_pPunch;   // slot 4
    CParam* m_pPunchMode;   // which of "Velocity" and "Punch" the panel's second knob edits

    KRamp m_AmpRamp;   // 64 steps
    KRamp m_VelocityRamp;   // 64 steps
    KRamp m_AmpRightRamp;   // 64 steps
    KRamp m_PanRamp;   // 1024 steps
    KRamp m_PanoramaRamp;   // 64 steps: the pan captured at the last new note
    KRamp m_PunchRamp;   // 64 steps
    KRamp m_AmpRefRamp;   // the knob's level as punch reference, 1/8 of the way per block

    float m_fGate;   // gate gain set by the notes
    float m_fGain;   // gain factor used per sample
    float m_fDeclickLeft, m_fDeclickRight;   // the declick smoothers' last outputs
    uint8_t m_bGate, m_bTrigger, m_bDeclick, m_bPanorama;   // the switches, read per block
    uint8_t m_HeldNotes[256];   // velocity of each held note, 0 = not held
    int m_iHeldCount;
    unsigned m_iSilentFrames;   // consecutive output frames below 1e-30
    int64_t m_lEventTotal;   // running total of the patch's events this module has seen
    KValueMemo m_Declick;   // the declick coefficient, for the frequency and rate it was worked out at
    // 1: the last block ended silent on a closed gate without pulling the input, every gain +0
    // at once, the smoothers where that leaves them ("Amp" on its signal's last value).
    // 2: the last block of this voice clone slept (mono), "Amp" ending on m_fSleepAmp.
    uint8_t m_bSettled;
    float m_fSleepAmp = 0.0f;   // the last value of "Amp" (signal or knob) in the last sleeping block

    // Between the two parts of a block: the input pulled so far (a master's) and the output.
    CSignalBuffer* m_pBlockInput;
    float* m_pBlockOut;

    // The block's per-sample gains of both output channels.
    float m_fGainLeft[kBlockFrames];
    float m_fGainRight[kBlockFrames];

private:
    // A block in two parts: up to the pull of the input (false: the block is complete, its
    // result in *done), then the rest. Clones of several voices run the first part each, their
    // inputs render together, then the second part each (VoiceStages.h).
    bool StartBlock(int n, CSignalBuffer** done);
    CSignalBuffer* FinishBlock(int n);
    static void RenderVoices(CMachine* const* voices, int count, int n);
    bool IsOwnEvent(uint8_t flags, int8_t kind) const;
    bool HasOwnEvents(CMidiEvents* events, int n);
    // Reads and applies the event at the read position; false when none is left.
    bool ProcessEvent(CMidiEvents* events, int& pos, float pan, float velocity);
    // What an idle voice clone reads of its master's settings. Every clone of a block reads
    // the same, so the first one that asks works it out on the master for the block.
    struct IdleSettings {
        int64_t block = -1;
        bool plain = false;   // "Trigger" on; the other knobs plain values, none split apart
        bool ampSources = false;   // "Amp" is modulated (by sources that keep the voice count)
        int ampIndex = -1, modIndex = -1;   // with sources: the places of "Amp" and "Mod" in the list
        bool gate = false, declick = false, panorama = false;
        float amp = 0.0f;   // "Amp" (its plain value where it has no source)
        float velocity = 0.0f, pan = 0.0f, punch = 0.0f, out = 0.0f;
        uint64_t version = 0;   // counts the blocks whose settings differ from the block's before
        // The same settings (floats bit for bit), block and version aside.
        bool ReadsAs(const IdleSettings& other) const;
    };
    const IdleSettings& SettingsForIdle(int64_t block);
    void WorkOutIdleSettings(int64_t block);
    IdleSettings m_IdleSettings;
    // The block of the last idle block that found every smoother at rest, and the version of
    // the master's idle settings it read (0: none).
    int64_t m_lIdleRestBlock = -1;
    uint64_t m_iIdleRestVersion = 0;
    // Set by ComputeGains when its block was a closed gate's +0 throughout.
    bool m_bClosedBlock;
    template <bool kPower, bool kStereoParams, bool kStereoOut>
    bool ComputeGains(int n, CMidiEvents* events, int pos, float c, float punchFactor);
};
