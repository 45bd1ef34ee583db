#pragma once
// CAdditive: "Additive", a wavetable oscillator of the "Generator" category whose single cycle
// is the sum of up to 1024 harmonics with their own amplitudes and phases (CAdditiveData).
//
// Whenever the harmonic data or a spectrum parameter ("Monics", "Scale", "Gibbs", "Offset")
// changes, the master renders the spectrum into ten band-limited tables of 4096 samples by
// inverse FFT, each holding half the harmonics of the one before, with a window against Gibbs
// ringing that "Gibbs" blends away. Playback reads the two tables that suit the pitch with a
// 44-bit fixed-point phase and four-point Hermite interpolation and crossfades between them,
// at twice the sample rate followed by a halfband FIR, or at 16 times the rate followed by
// KDownsampler when the received signals are oversampled. Voice clones play the master's
// tables and start at voice-dependent positions.
//
// The master allocates its tables and its FFT when it is created (on the main thread), so a
// rebuild inside a block allocates nothing. The editor writes the harmonic data and calls
// SetHarmonicPreset on the main thread without locking; the audio thread rebuilds at its next
// block.
#include <cstdint>

#include "Containers.h"
#include "Downsampler.h"
#include "FFT.h"
#include "GeneratorUtil.h"
#include "Machine.h"
#include "Ramp.h"

constexpr int kAdditiveHarmonics = 1024;
constexpr int kAdditiveTableSize = 4096;
constexpr int kAdditiveTables = 10;

// The presets of SetHarmonicPreset, with the editor's names.
constexpr int kAdditivePresetCount = 5;
extern const char* const g_pszAdditivePresetNames[kAdditivePresetCount];
enum : int {
    kAdditivePresetClear = -2,   // every amplitude and phase 0
    kAdditivePresetShiftPhases = -3,   // every phase moved by half a cycle
};

// The harmonic spectrum of "Additive" and "Pad": entry i is harmonic i + 1, its amplitude in
// m_pValuesA (linear, 0 = absent) and its phase in cycles in m_pValuesB. m_bChanged is set by
// an editor after it edited the values; the module that plays them clears it when it rebuilds.
class CAdditiveData : public CStickData {
public:
    CAdditiveData();

    // int 1, then the pairs (int count, count pairs of amplitude and phase).
    void Save(CStorage* storage) override;
    // Reads what Save writes: every entry 0, then the stored pairs; a stored count outside
    // 0..1024 is reported and bounded. An older version skips to the end of the chunk; damaged
    // data keep what the data held.
    void Load(CStorage* storage) override;
    int GetKind() override { return 1; }
    // Every amplitude and phase 0, then amplitude 1 for the fundamental (a sine).
    void Clear() override;

    // Applies a preset (0..4, kAdditivePresetClear, kAdditivePresetShiftPhases) to the data;
    // other values leave them alone.
    void ApplyPreset(int preset);
};

// The FFT and the two spectra a table build works with, made once and reused.
struct KAdditiveWorkspace {
    KFFT<float>* pFFT = nullptr;
    float* pSpectrum = nullptr;   // 4096 floats
    float* pWindowed = nullptr;   // 4096 floats

    bool Alloc();
    void Free();
    bool Ready() const { return pFFT && pFFT->GetLength() == kAdditiveTableSize && pSpectrum && pWindowed; }
};

// Renders `tables` tables of 4096 samples from the first h harmonics of the data (see the
// class comment) into output (4096 floats per table); tops, when given, receives each table's
// top harmonic index. Makes a workspace of its own for the call (null output or data, or a
// failed allocation, renders nothing).
void BuildAdditiveTable(float* output, int h, const CStickData* data, int tables, int* tops, float scale, float offset,
                        float gibbs);
// The same with a workspace made before.
void BuildAdditiveTable(float* output, int h, const CStickData* data, int tables, int* tops, float scale, float offset,
                        float gibbs, KAdditiveWorkspace& workspace);

class CAdditive : public CMachine {
public:
    CAdditive();
    ~CAdditive() override;

    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;
    void Reset() override;
    // The master's wave tables and their build workspace: made (the next block builds the
    // tables) and given back; a clone only lets go of its master's.
    void PrepareResources() override;
    void ReleaseResources() override;
    void CopyParams(CMachine* other) override;
    void InitVoice(CMachine* master, int voiceIndex) override;
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override;
    CSignalBuffer* GetData(int n) override;

    // Applies a preset to the own data (see CAdditiveData::ApplyPreset) and requests a rebuild;
    // the preset index becomes the preset (below 5) or -2.
    void SetHarmonicPreset(int preset);
    // The harmonic count "Monics" asks for: 2^(10 x value) within 1..1024.
    int HarmonicCount() const;
    // Rebuilds the ten tables from the data in use.
    void UpdateTables();
    // UpdateTables, then one cycle of table 0 into the display signal.
    void RenderWave();

    // The table of index t (0..9) or null before the first build.
    const float* Table(int t) const
    {
        return m_pTables && t >= 0 && t < kAdditiveTables ? m_pTables + t * kAdditiveTableSize : nullptr;
    }

    CParam* m_pMonics;
    CParam* m_pInit;
    CParam* m_pFreq;
    CParam* m_pDetune;
    CParam* m_pTrigger;
    CParam* m_pPhase;
    CParam* m_pScale;
    CParam* m_pGibbs;
    CParam* m_pWaveform;
    CParam* m_pOffset;

    CAdditiveData m_Data;   // the own harmonic data
    CAdditiveData* m_pData;   // the data in use (a clone's points at its master's)
    float* m_pTables;   // 10 x 4096 floats, the master's (a clone's points at them)
    int m_iTops[kAdditiveTables];   // top harmonic index of each table
    uint64_t m_lPhase;   // bits 32..43 table position, 0..31 its fraction
    int m_iPreset;   // 0..4 a preset, negative custom (-1 edited, -2 cleared, -3 phases shifted)
    uint8_t m_bRebuild;
    int m_bOffsetChanged;   // "Offset" changed at a rebuild (the editor clears it)
    int m_iBuiltCount;   // values the tables were built with
    float m_fBuiltScale, m_fBuiltGibbs, m_fBuiltOffset;
    int m_iHeldNotes;
    uint8_t m_bTrigger;   // "Trigger" is exactly 1 in this block
    KRamp m_PhaseRamp;   // 2048 steps
    CSignalBuffer* m_pDisplay;   // one cycle of table 0, 256 frames
    int m_iDisplayLength;
    generators::KHalfband m_Fir;
    KDownsampler m_Downsampler;

private:
    explicit CAdditive(bool voiceClone);
    void Construct(bool voiceClone);

    KAdditiveWorkspace m_Workspace;   // the master's
    float m_fRender[generators::KHalfband::kHistory + 2 * 512 + 2];   // two-times samples of a block
};

// The part of CopyParams "Additive" and "Pad" add: from another module of the same type the
// harmonic data and the preset index come along (the copy sounds and saves as the original),
// and the tables are rebuilt from the copied data.
template <class M>
void CopyHarmonicData(M& to, CMachine* from)
{
    M* o = dynamic_cast<M*>(from);
    if (!o || o == &to) return;
    to.m_Data.CopyFrom(o->m_Data);
    to.m_iPreset = o->m_iPreset;
    to.m_bRebuild = 1;
}

// The part of SetHarmonicPreset "Additive" and "Pad" share: the preset applied to the own
// data, its index kept (below 5) or -2, and a rebuild requested.
template <class M>
void ApplyHarmonicPreset(M& m, int preset)
{
    m.m_Data.ApplyPreset(preset);
    m.m_iPreset = preset < kAdditivePresetCount ? preset : kAdditivePresetClear;
    m.m_bRebuild = 1;
}

// "Additive" and "Pad" save alike: int version, the parameters, int preset index, and for a
// negative (custom) index the harmonic data. Writes that; true when the data were written (a
// module adds its own custom data after them).
template <class M>
bool SaveHarmonicModule(M& m, CStorage* s, int version)
{
    s->WriteInt(&version);
    m.SaveParams(s);
    int preset = m.m_iPreset;
    s->WriteInt(&preset);
    if (preset >= 0) return false;
    m.m_Data.Save(s);
    return true;
}

// What LoadHarmonicModule found.
enum class EHarmonicLoad {
    kSkipped,   // another version: the chunk was skipped, nothing changed
    kBroken,   // the data broke off after the parameters
    kPreset,   // a preset index, applied through SetHarmonicPreset
    kCustom,   // custom harmonic data, loaded (a module's own custom data follow)
};

// Reads what SaveHarmonicModule writes and applies it; but for kSkipped the tables are due
// for a rebuild.
template <class M>
EHarmonicLoad LoadHarmonicModule(M& m, CStorage* s, int version)
{
    if (s->ExpectInt(version) < 0 || s->ReadFailed()) {
        s->SeekChunkEnd();
        return EHarmonicLoad::kSkipped;
    }
    m.LoadParams(s);
    int preset = 0;
    s->ReadInt(&preset);
    EHarmonicLoad result = EHarmonicLoad::kBroken;
    if (!s->ReadFailed()) {
        if (preset >= 0) {
            m.SetHarmonicPreset(preset);
            result = EHarmonicLoad::kPreset;
        } else {
            m.m_Data.Load(s);
            m.m_iPreset = preset;
            result = EHarmonicLoad::kCustom;
        }
    }
    m.m_bRebuild = 1;
    return result;
}
