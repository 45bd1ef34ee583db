#pragma once
// KFilterUtil: the state block of one filter stage (every resonant filter kernel holds one per
// stage, the delay lines of the comb and allpass filters derive from it): the map between a
// 0..1 frequency position and Hz, the key-tracking reference, the control ramps and the mode
// words of the stage.
//
// KShelfSection: a KFilterUtil followed by a second-order shelving section (coefficients,
// history, shelf-gain ramp, sample rate), the per-channel filter unit of the shelving filter,
// the noise generator and the delay, chorus and reverb effects.
#include "FastMath.h"
#include "Ramp.h"

// The engine's filter frequency limits in Hz. A frequency map uses a limit only when it is
// above 0 (otherwise the map keeps its own value).
extern float g_fMinFilterFreq;   // 10.0
extern float g_fMaxFilterFreq;   // 22000.0

constexpr int kFreqMapSize = 1024;   // entries 0..1022 at positions i / 1022, 1023 repeats 1022

class KFilterUtil {
public:
    enum { MapQuadratic = 0, MapExponential = 1, MapUnset = -1 };

    KFilterUtil();   // all zero, then Init (the tables are empty until a map is built)

    // Ramps idle with 64, 64, 256 and 64 steps; log and quadratic range 1.0; minimum and
    // maximum Hz -1.0; map mode -1; resonance option 1; mode index 0; last mode index -1;
    // changed flag set. The tables are not touched.
    void Init();

    // Builds the frequency map of the given mode: takes the engine's limits, sets the
    // quadratic offset and range (offset = minimum and range = maximum - minimum when
    // offsetAtMinimum, else offset 0 and range = maximum), calibrates the log range, takes the
    // map's tables (zeros for an unknown mode), the inverse scale, and sets the changed flag.
    // Allocates nothing: the tables of the engine's limits are shared.
    // The reference position is left alone.
    void RebuildMap(int mapMode, bool offsetAtMinimum);

    // Position (0..1) to Hz by the map's formula: exponential clamp(exp2a(min(p, 1) * log
    // range) * minimum, minimum, maximum); quadratic p^2 * range + offset; otherwise 0.
    float PositionToFreq(float position) const;
    // Hz to position for map mode `mode` (-1: the map's own mode): exponential
    // log2a(max(hz, 1e-8) / minimum) / log range; quadratic sqrta((hz - offset) / range)
    // (0 for a negative argument); otherwise 0. With mode -1 this is also the position of a
    // key-tracking reference frequency (m_fRefPosition).
    float FreqToPosition(int mode, float hz) const;
    // Key tracking: the position of |pitchHz| read from the inverse table with linear
    // interpolation (pitches above the maximum read the last entry) minus the reference
    // position. The kernels add this times the key-tracking amount to the cutoff position.
    float KeyTrackOffset(float pitchHz) const;

    // The calibrated log2 range of a map between minHz and maxHz: log2(max / min) plus a
    // small correction that makes exp2a(range) * min land exactly on max (as an integer).
    static float CalibrateLogRange(float minHz, float maxHz);

    // Entry i of the map's two tables as RebuildMap made them: position -> Hz at position
    // i / 1022, and Hz -> position at i * maximum / 1022 (entry 1023 repeats 1022); 0 before
    // a map is built and for a map of an unknown mode.
    float FreqTableEntry(int i) const;
    float ParamTableEntry(int i) const;

    // The tables are the same for every stage with the same map, so the stages share them
    // (built once when the library loads, read only): a stage keeps the map's parameters and
    // points at the shared inverse table, or computes an entry when its map has none.
    const float* m_pParamTable;   // shared Hz -> position table of the map, or null
    float m_fTableMin, m_fTableMax, m_fTableLogRange, m_fTableQuadOffset, m_fTableQuadRange;
    int m_iTableKind;   // 0 no map (or an unknown mode), 1 exponential, 2 quadratic
    float m_fParamScale;   // 1022 / maximum Hz (index scale of the Hz -> position table)
    float m_fLogRange;   // calibrated log2(maximum / minimum)
    float m_fQuadRange;   // quadratic map: range
    float m_fMinFreq;   // -1 = unset
    float m_fQuadOffset;   // quadratic map: offset
    float m_fMaxFreq;   // -1 = unset
    float m_fRefPosition;   // position of the key-tracking reference frequency
    int m_iMapMode;   // 1 exponential, 0 quadratic, other: maps to 0; -1 unset
    int m_iResoOption;   // 0 "Fixed Q", 1 "Analog Q"
    int m_iModeIndex;   // filter mode (or shelf type) wanted
    int m_iLastModeIndex;   // the mode the state was built for; -1 none yet
    // Ramp 0: cutoff position (its value is the last cutoff position); ramp 1: resonance or Q;
    // ramp 2: saturation (256 steps); ramp 3: drive.
    KRamp m_Ramp[4];
    unsigned char m_bChanged;   // coefficients need an update
};

class KShelfSection : public KFilterUtil {
public:
    KShelfSection();   // zero, then InitFrequencyMap

    // Prepares the unit: Init; the exponential map between the engine's limits (quadratic
    // offset 10, range maximum - 10; reference position of 32.7032 Hz); history and
    // coefficients 0; cutoff ramp 256 steps at 0.5, Q 0.70710677, gain ramp 256 steps at 0,
    // sample rate 0, changed flag clear.
    void InitFrequencyMap();

    // The section type is m_iModeIndex: 0 low shelf (gain A below the corner), 1 high shelf
    // (gain A towards the Nyquist frequency). When it differs from the type the history was
    // built for, clears the history, stores the type and returns true (an update is due).
    bool CheckType();
    // Recomputes the coefficients from the cutoff position (ramp 0's value, clamped to 0..1,
    // mapped to Hz and kept within 10..22000 Hz and below half the rate), Q (ramp 1's value), the shelf gain
    // A = max(gain ramp value, 1e-21) and the sample rate.
    void UpdateCoefficients();
    // One sample through the biquad.
    float Process(float x)
    {
        float y = m_fB0 * x + m_fB1 * m_fX1 + m_fB2 * m_fX2 - (m_fA1 * m_fY1 + m_fA2 * m_fY2);
        m_fX2 = m_fX1;
        m_fX1 = x;
        m_fY2 = m_fY1;
        m_fY1 = y;
        return y;
    }
    void ClearHistory() { m_fX1 = m_fX2 = m_fY1 = m_fY2 = 0.0f; }

    float m_fNorm;   // 1 / a0 of the last update
    float m_fA1, m_fA2, m_fB0, m_fB1, m_fB2;
    float m_fX1, m_fX2, m_fY1, m_fY2;
    KRamp m_GainRamp;   // shelf gain A, 256 steps
    int m_iSampleRate;   // the rate the coefficients are designed for
};

// The saturation curve of the resonant kernels: y (y^2 + 3|y| + 6) / (|y|^3 + 3y^2 + 6|y| + 12),
// about y/2 near 0 and tending to +-1 (reached for |y| above 1e12, where the ratio would
// overflow).
inline float SatShaper(float y)
{
    float a = y < 0.0f ? -y : y;
    if (a > 1.0e12f) return y < 0.0f ? -1.0f : 1.0f;
    float y2 = y * y;
    return y * (y2 + 3.0f * a + 6.0f) / (a * y2 + 3.0f * y2 + 6.0f * a + 12.0f);
}
