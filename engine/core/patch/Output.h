#pragma once
// COutput: the module inside a patch's Output box, the last module of every patch and the
// one the patch pulls each block. It sums its inputs, removes DC, applies the patch level
// (Volume with its level factor) and a constant-power pan, and optionally clips.
//
// The level factor f comes from the Volume parameter's power word, an index into
// {0.15, 0.25, 0.5, 1.0, 0.25, 0.5, 1.0, 2.0}; it travels upstream as the third voice-context
// word, by which the "Input" module divides the host signal.
#include "Machine.h"
#include "Ramp.h"
#include "RelaxedWord.h"

constexpr int kOutputLevelCount = 8;
extern const float kOutputLevels[kOutputLevelCount];

class COutput : public CMachine {
public:
    COutput();
    ~COutput() override;

    // The base load; a stored level index outside the table becomes the default (0).
    void Load(CStorage* storage) override;
    // The base reset, then both DC blockers' previous input and output.
    void Reset() override;
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override;
    CSignalBuffer* GetData(int n) override;

    // The level factor of a power word (0.15 for an index outside the table).
    static float LevelFactor(int power);

    CParam* m_pVolume;
    CParam* m_pPan;
    CParam* m_pDC;
    CParam* m_pClip;
    float m_fLevel;   // level factor f of the last block
    RelaxedWord<float> m_fOutputScale;   // the same, read by the output panel's meter
    KRamp m_VolumeRamp;   // 1024 steps per block
    KRamp m_PanRamp;   // 64 steps
    struct DCState {
        float a, R, x1, y1;
    } m_DC[2];
    bool m_bDCOn;   // on/off state of the last block
    CSignalBuffer* m_pInput;   // the input signal of the block

private:
    // Gains from the smoothed (or per-sample) Volume and Pan.
    void ComputeGains(float volume, float pan, bool stereo, float* gainL, float* gainR) const;
};
