#pragma once
// Tables many modules share: the process-wide lookup curves, the note-frequency tables,
// note names, the per-module tuning table and the musical scale masks.

// ---------------------------------------------------------------------------------------
// Lookup curves. One process-wide instance, built by the first engine instance and freed by
// the last one; modules index the tables directly.
//
// The seven one-cycle tables hold kLookupSize + 1 points (index kLookupSize is a guard for
// interpolation; for the five waveforms it repeats point 0), at d = i / kLookupSize:
//   m_pSine      sin(2 pi d)
//   m_pCosine    cos(2 pi d)
//   m_pTriangle  0 at i = 0, rising by 4/8192 per point, falling after point 2049 and rising
//                again after point 6145 (peak 1 + 1/2048, trough -1 + 1/2048)
//   m_pSaw       (d - 0.5) * 2
//   m_pSquare    -1 for i = 0..4096, +1 for i = 4097..8191
//   m_pLogCurve  ln(d + 1e-8) * 0.05428681020843589 + 0.9999999994571318 (0 at d = 0, 1 at d = 1)
//   m_pExpCurve  exp(min(8d, 8) - 8), point 8191 exactly 1 (also the LFO rate table)
// and two tables of kLevelTableSize points:
//   m_pPow10     10^(i * 0.004101563 - 3), 0.001 upwards
//   m_pDecibel   20 log10(i * 0.0087890625 + 2e-10): decibels of amplitudes 0..9
constexpr int kLookupSize = 8192;
constexpr int kLookupAlloc = 8225;   // floats reserved per one-cycle table
constexpr int kLevelTableSize = 1024;

class KLookupTables {
public:
    float* m_pSine = nullptr;
    float* m_pCosine = nullptr;
    float* m_pTriangle = nullptr;
    float* m_pSaw = nullptr;
    float* m_pSquare = nullptr;
    float* m_pLogCurve = nullptr;
    float* m_pExpCurve = nullptr;
    float* m_pPow10 = nullptr;
    float* m_pDecibel = nullptr;
    double m_dPi = 3.14159265359;
    int m_bBuilt = 0;

    // Builds every table unless built already. False (and nothing built) when memory is short.
    bool Build();
    // Frees every table; the pointers become null.
    void Free();
    bool IsBuilt() const { return m_bBuilt != 0; }
};

extern KLookupTables g_LookupTables;

// ---------------------------------------------------------------------------------------
// Note tables, built when the library loads (InitPitchTables; calling it again does nothing).
//   g_dNoteFreqTable[i] = 13.75 * 2^((i - 57) / 12): index = MIDI note + 48 (117 is 440 Hz)
//   g_fMidiNoteFreq[n]  = 13.75 * 2^((n - 9) / 12): the frequency of MIDI note n (69 is 440 Hz)
constexpr int kNoteTableSize = 256;
constexpr int kMidiNoteCount = 128;
extern double g_dNoteFreqTable[kNoteTableSize];
extern float g_fMidiNoteFreq[kMidiNoteCount];
extern int g_bPitchTablesBuilt;

void InitPitchTables();

// Musical scales: bit n + 1 of a mask set means semitone n above the root belongs to the
// scale (bit 0 is never set). The names are those the note-pattern editor lists, in order.
constexpr int kScaleCount = 30;
extern const unsigned int g_uScaleMasks[kScaleCount];
extern const char* const g_pszScaleNames[kScaleCount];

// ---------------------------------------------------------------------------------------
// Per-module tuning: the 256-entry note-frequency table of a module, laid out like
// g_dNoteFreqTable, for a tuning given as the frequency of A in Hz.
class CMicroTuning {
public:
    CMicroTuning();
    // Marks the table invalid, so the next BuildNoteFreqTable rebuilds it.
    void Reset();
    // Entry i = tuning * 0.03125 * 2^((i - 57) / 12); nothing happens when the table was
    // already built for this tuning.
    void BuildNoteFreqTable(int tuning);
    // The entry of note index i, with i clamped to 0..255.
    double NoteFreq(int i) const { return m_dNoteFreq[i < 0 ? 0 : (i > kNoteTableSize - 1 ? kNoteTableSize - 1 : i)]; }

    double m_dNoteFreq[kNoteTableSize];
    int m_iTuning;   // Hz of A the table was built for; -1 = invalid
};

// ---------------------------------------------------------------------------------------
// Note names. Both return text in a static buffer that the next call overwrites (main thread).
// GetNoteName: "C-", "C#", ... "B-" by note mod 12, then the octave digit note / 12, or a
// blank above note 119; null for a negative note.
const char* GetNoteName(int note);
// GetNoteString: "%c%c%d" of the two name characters and note / 12 (61 gives "C#5");
// "null" for a negative note.
const char* GetNoteString(int note);
// The nearest note of a frequency (440 Hz is note 57) and the remaining cents (truncated
// towards zero) in *cents when cents is not null. A frequency that is not a positive finite
// number gives note -1 and 0 cents.
int FreqToNote(double frequency, int* cents);
