#pragma once
// "Clock": a tempo-locked low-frequency oscillator. Its phase is counted in beats of the
// host's song position, its period is a whole multiple or fraction of a beat (1/32 to 32
// beats), and it plays a saw, square, triangle or sine wave. While the host transport runs the
// phase follows the song position; otherwise the module keeps counting beats on its own
// ("Free Run") or stays silent. A two-channel output renders its right channel through the
// twin with the second values of the stereo knobs.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;

class CClockSignal : public TModule<CClockSignal> {
public:
    CClockSignal();

    void Reset() override;
    void TransportStart() override;
    void TransportStop() override;
    CSignalBuffer* GetData(int n) override;

    // Waves of "Mode".
    enum Wave { kSaw = 0, kSquare = 1, kTriangle = 2, kSine = 3 };

    // The period in beats selected by a "Rate" value r (0..2): r >= 1 gives 1/N beats with
    // N = floor(31 r - 31) + 1, r < 1 gives N beats with N = floor(31 - 31 r) + 1.
    static double PeriodBeats(float rate);
    // Position inside the period (0 <= s < 1) of a beat position b with a phase shift of
    // `phase` periods, for a period of p beats.
    static double PeriodPosition(double b, float phase, double p);

    CParam* m_pRate;
    CParam* m_pAmp;
    CParam* m_pPhase;
    CParam* m_pBias;
    CParam* m_pBipolar;
    CParam* m_pMode;
    CParam* m_pFreeRun;

    KRamp m_Ramp[4];   // Rate (1 step), Amp, Phase, Bias (4096 steps)
    double m_dPeriod;   // period in beats; -1 after Reset
    double m_dBeats;   // the module's own beat position at the start of the next block
    uint8_t m_bRunning;   // the host transport runs (set on the instance in the patch box)

private:
    // Whether the transport runs, as the instance in the patch box was told: voice clones and
    // the twin follow it.
    bool TransportRunning() const;
};
