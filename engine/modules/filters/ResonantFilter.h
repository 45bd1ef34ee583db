#pragma once
// CResonantFilter: the module class of the eight resonant filters of the "Filter" category
// ("SVF", "SVF2", "SKF", "Zolzer", "Moog", "Moog2", "Acid", "MS20"). They differ only in the
// kernels they install, one per mode (0 "Lowpass", 1 "Highpass", 2 "Bandpass", 3 "Notch"; the
// "Acid" and "MS20" filters have the first two), each with a clone for the second channel.
//
// Every one filters its input with a cutoff and a resonance (both modulated per sample and by
// per-note MIDI), keyboard tracking from the voice's pitch, a depth for the cutoff's
// modulation sources ("Mod"), saturation and drive, and a "Type" (pole count). They share
// the editor panel "StandardFilter". A type whose kernel is not available passes its input
// through unchanged in every mode; its parameters, modes and stored data are already those of
// the finished module.
//
// Rendering runs on the audio thread without allocating; construction and loading run on the
// main thread under the patch-edit lock.
#include "Filter.h"
#include "ModuleFrame.h"

class CMidiEvents;

// The eight resonant filter types, in registry order.
enum KResonantKind : int {
    kResonantSVF = 0,
    kResonantSVF2,
    kResonantSKF,
    kResonantZolzer,
    kResonantMoog,
    kResonantMoog2,
    kResonantAcid,
    kResonantMS20,
    kResonantKinds
};

// What a resonant filter type installs: its type name, its modes and the kernel of each mode
// (null while the type's kernel is not available), and the labels of its "Type" values.
// A type whose kernel class has a pass over several voices names it too: the pass over the rests
// that kernels left (FilterCode::m_Rest), or null.
struct KResonantType {
    const char* name;
    int modes;
    FilterCode* (*create)(int mode);   // a kernel set to the mode, or null
    const char* typeNames[2];
    void (*runRests)(FilterCode* const* kernels, int count);
};
// The table of the eight types; null for a kind outside it.
const KResonantType* ResonantType(int kind);

class CResonantFilter : public CFilter {
public:
    CResonantFilter();

    void Load(CStorage* storage) override;
    CSignalBuffer* GetData(int n) override;

    // Creates "Sat", "Drive" and "Sat/Mod" and appends them to the parameter list.
    void AddDriveParams();
    // Installs the type's kernels, the option settings of "Cutoff" and "Reso", the drive
    // parameters, selects entry 0, and sets the "Type" labels and the type name.
    void InstallKernels(int kind);

    CParam* m_pCutoff;   // "Cutoff": position on the frequency map
    CParam* m_pReso;   // "Reso"
    CParam* m_pKybd;   // "Kybd": key tracking, 1 = an octave per octave
    CParam* m_pMod;   // "Mod": depth of the cutoff's modulation sources
    CParam* m_pSat;   // "Sat"
    CParam* m_pDrive;   // "Drive"
    CParam* m_pSatMod;   // "Sat/Mod": read by the editor panel only
    uint8_t m_bHasDriveParams;
    int m_iKind;   // KResonantKind, -1 until the kernels are installed

private:
    // One channel through the selected entry's kernel (or clone), or passed through when the
    // entry has no kernel.
    void RunChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n, const float values[5],
                    CSignalBuffer* const signals[5], CSignalBuffer* pitch, bool defer = false);
    // A block in two parts: everything up to the kernel's steady rest (false: the block is
    // complete, its result in *done; with defer set, the kernel of a mono block leaves that
    // rest for the kernel class's pass over several voices), then the rest of the block.
    bool StartBlock(int n, bool defer, CSignalBuffer** done);
    CSignalBuffer* FinishBlock(int n);
    // Clones of several voices whose kernel class has a pass over several voices: each up to its
    // kernel's steady rest, the rests side by side, then each to its end (VoiceStages.h).
    static void RenderVoices(CMachine* const* voices, int count, int n);

    CResonantFilter(const CResonantFilter&) = delete;
    CResonantFilter& operator=(const CResonantFilter&) = delete;
};

// The eight modules: each one is complete by itself (default constructor), and its voice
// clones are new instances with kernels of their own.
template <KResonantKind Kind>
class TResonantFilter : public TModule<TResonantFilter<Kind>, CResonantFilter> {
public:
    TResonantFilter() { this->InstallKernels(Kind); }
};

using CStatevarFilter = TResonantFilter<kResonantSVF>;   // "SVF"
using CStatevarFilter2 = TResonantFilter<kResonantSVF2>;   // "SVF2"
using CSallenKeyFilter = TResonantFilter<kResonantSKF>;   // "SKF"
using CZFilter = TResonantFilter<kResonantZolzer>;   // "Zolzer"
using CMoogFilter = TResonantFilter<kResonantMoog>;   // "Moog"
using CMoogFilter2 = TResonantFilter<kResonantMoog2>;   // "Moog2"
using C303Filter = TResonantFilter<kResonantAcid>;   // "Acid"
using CKorgFilter = TResonantFilter<kResonantMS20>;   // "MS20"
