#pragma once
// CStereo: the module "Stereo" (category "Amplifier"). Separate "Left" and "Right" levels
// (2 x value, 0.5 is unity; "Mod" scales their modulation depth), a "Pan" by one of four pan
// laws ("-0.0 dB", "-3.0 dB", "-4.5 dB", "-6.0 dB" at the centre), "AntiPhase" (the right
// level mirrored, 1 - Right, so that modulation moves the sides in opposite directions) and
// "Stereo Invert" (the channels of a stereo input exchanged). A mono output carries the left
// channel at the left level, without pan.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

class CStereo : public TModule<CStereo> {
public:
    CStereo();

    CSignalBuffer* GetData(int n) override;

    static constexpr int kPanLaws = 4;
    static const char* const kPanLawNames[kPanLaws];   // "-0.0 dB" ... "-6.0 dB"
    // The law a stored "Pan Law" value selects (out-of-range or broken values take the nearest).
    static int PanLawOf(float value);
    // The left and right gains of a pan law at a pan position (clamped to -1..1).
    static void LawGains(int law, float pan, float* left, float* right);

    CParam* m_pLeft;   // slot 0
    CParam* m_pRight;   // slot 1
    CParam* m_pMod;   // slot 3: the modulation depth of "Left" and "Right"
    CParam* m_pPan;   // slot 2
    CParam* m_pInvert;   // "Stereo Invert"
    CParam* m_pAntiPhase;
    CParam* m_pPanLaw;

    KRamp m_LeftRamp;   // 64 steps
    KRamp m_RightRamp;   // 64 steps
    KRamp m_PanRamp;   // 64 steps
    float m_fGainLeft, m_fGainRight;   // the pan gains of the last computed pan value
};
