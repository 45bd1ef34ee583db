/*
 * Fills the waveform, curve and level tables on request and the note frequency tables at load, and
 * converts between notes, names and frequencies. Build and Free share one lock and one built flag,
 * while the pitch tables rely on a flag alone. The microtuning table uses the same layout as the
 * global note table but scales it to a chosen reference. Note numbers in the name and frequency
 * functions put 440 Hz at 57.
 */
#include "Tables.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

KLookupTables g_LookupTables;

namespace {

std::mutex s_tableLock;   // Build and Free may come from engines created on different threads

// 64-byte aligned block of n floats; the raw allocation is kept in the 8 bytes before it.
float* AllocAligned(size_t n)
{
    size_t bytes = n * sizeof(float) + 127;
    unsigned char* raw = (unsigned char*)std::malloc(bytes);
    if (!raw) return nullptr;
    // Adding 127 before rounding down leaves at least 64 bytes in front of the block, enough for
    // the stored pointer, and the block still ends inside the allocation. For example, raw 0x1010
    // gives 0x1080.
    uintptr_t p = ((uintptr_t)raw + 127) & ~(uintptr_t)63;
    ((void**)p)[-1] = raw;
    return (float*)p;
}

void FreeAligned(float*& p)
{
    // Nulling the pointer makes a second call on it harmless.
    if (p) std::free(((void**)p)[-1]);
    p = nullptr;
}

}   // namespace

// All or nothing: if an allocation fails, the others are released and the built flag stays clear,
// so a later call can try again.
bool KLookupTables::Build()
{
    std::lock_guard<std::mutex> lock(s_tableLock);
    if (m_bBuilt) return true;

    float** oneCycle[7] = {&m_pSine, &m_pCosine, &m_pTriangle, &m_pSaw, &m_pSquare, &m_pLogCurve, &m_pExpCurve};
    bool ok = true;
    // Keeps going after a failure so that each pointer holds either a new block or null when the
    // cleanup reads it.
    for (float** t : oneCycle) {
        *t = AllocAligned(kLookupAlloc);
        ok = ok && *t;
    }
    m_pPow10 = AllocAligned(kLevelTableSize);
    m_pDecibel = AllocAligned(kLevelTableSize);
    if (!ok || !m_pPow10 || !m_pDecibel) {
        for (float** t : oneCycle) FreeAligned(*t);
        FreeAligned(m_pPow10);
        FreeAligned(m_pDecibel);
        return false;
    }
    for (float** t : oneCycle) std::memset(*t, 0, kLookupAlloc * sizeof(float));

    const int n = kLookupSize;
    const float triangleStep = 4.0f / (float)n;
    float step = triangleStep;
    float acc = 0.0f;
    for (int i = 0; i <= n; ++i) {
        double d = (double)i / (double)n;
        m_pSine[i] = (float)std::sin(2.0 * m_dPi * d);
        m_pCosine[i] = (float)std::cos(2.0 * m_dPi * d);
        m_pTriangle[i] = acc;
        acc += step;
        if (i == n / 4 || i == 3 * n / 4) step = -step;
        m_pSaw[i] = (float)((d - 0.5) * 2.0);
        m_pSquare[i] = i <= n / 2 ? -1.0f : 1.0f;
        // Scaled to run from 0 to 1: ln(1e-8) is about -18.42, which times 0.054287 is -1. The
        // small offset keeps the logarithm away from 0.
        m_pLogCurve[i] = (float)(std::log(d + 1e-8) * 0.05428681020843589 + 0.9999999994571318);
        m_pExpCurve[i] = (float)std::exp(std::fmin(8.0 * d, 8.0) - 8.0);
    }
    // The two curves do not wrap, so entry n keeps its own end value; with this line the last
    // segment is flat at 1.
    m_pExpCurve[n - 1] = 1.0f;
    // The guard point of the waveforms repeats the start of the cycle.
    m_pSine[n] = m_pSine[0];
    m_pCosine[n] = m_pCosine[0];
    m_pTriangle[n] = m_pTriangle[0];
    m_pSaw[n] = m_pSaw[0];
    m_pSquare[n] = m_pSquare[0];

    for (int i = 0; i < kLevelTableSize; ++i) {
        m_pPow10[i] = (float)std::pow(10.0, i * 0.004101563 - 3.0);
        // The offset gives entry 0 a finite level, about -194 dB.
        m_pDecibel[i] = (float)(20.0 * std::log10(i * 0.0087890625 + 2e-10));
    }
    m_bBuilt = 1;
    return true;
}

// Calls to Build are not counted: one Free drops the tables for all users, so readers must have
// finished.
void KLookupTables::Free()
{
    std::lock_guard<std::mutex> lock(s_tableLock);
    FreeAligned(m_pSine);
    FreeAligned(m_pCosine);
    FreeAligned(m_pTriangle);
    FreeAligned(m_pSaw);
    FreeAligned(m_pSquare);
    FreeAligned(m_pLogCurve);
    FreeAligned(m_pExpCurve);
    FreeAligned(m_pPow10);
    FreeAligned(m_pDecibel);
    m_bBuilt = 0;
}

// ---------------------------------------------------------------------------------------

double g_dNoteFreqTable[kNoteTableSize];
// Entry 69 is 440 Hz here, while g_dNoteFreqTable reaches 440 Hz at entry 117, 48 entries higher.
float g_fMidiNoteFreq[kMidiNoteCount];
int g_bPitchTablesBuilt = 0;

const unsigned int g_uScaleMasks[kScaleCount] = {
    0x1ffe, 0x156a, 0xd5a, 0xb56,  0x15aa, 0xd6a, 0xb5a, 0xad6, 0xd32,  0x9d2, 0x16da, 0xdb6, 0x52a, 0x952, 0x1366,
    0x15a6, 0x1396, 0xb6e, 0x139a, 0xaea,  0x94a, 0x51a, 0x346, 0x1162, 0xaaa, 0x492,  0x222, 0x842, 0x102, 0x2,
};

// Listed in the order of g_uScaleMasks and with the same count, so a scale has to be added or
// moved in both.
const char* const g_pszScaleNames[kScaleCount] = {
    "Chromatic",
    "Ionian",
    "Dorian",
    "Phrygian",
    "Lydian",
    "Mixolydian",
    "Aeolian",
    "Locrain",   // spelled so on purpose: the editor has always listed this name
    "Major Blues",
    "Minor Blues",
    "Diminish",
    "Combination Diminish",
    "Major Pentatonic",
    "Minor Pentatonic",
    "Raga Bhairav",
    "Raga Gamanasrama",
    "Raga Todi",
    "Spanish Scale",
    "Gypsy Scale",
    "Arabian Scale",
    "Egyptian Scale",
    "Hawaiian Scale",
    "Japanese Miyakobushi",
    "Ryukyu Scale",
    "Wholetone",
    "Minor 3rd Interval",
    "3rd Interval",
    "4th Interval",
    "5th Interval",
    "Octave Interval",
};

void InitPitchTables()
{
    if (g_bPitchTablesBuilt) return;
    for (int i = 0; i < kNoteTableSize; ++i) g_dNoteFreqTable[i] = 13.75 * std::pow(2.0, (i - 57) / 12.0);
    for (int i = 0; i < kMidiNoteCount; ++i) g_fMidiNoteFreq[i] = (float)(13.75 * std::pow(2.0, (i - 9) / 12.0));
    g_bPitchTablesBuilt = 1;
}

namespace {
// The note tables exist from the moment the library is loaded.
struct PitchTablesAtLoad {
    // Constructors in other source files may run before this one; any that read the tables must
    // call InitPitchTables themselves first.
    PitchTablesAtLoad() { InitPitchTables(); }
} s_pitchTablesAtLoad;
}   // namespace

// ---------------------------------------------------------------------------------------

CMicroTuning::CMicroTuning()
{
    std::memset(m_dNoteFreq, 0, sizeof m_dNoteFreq);
    m_iTuning = -1;
}

void CMicroTuning::Reset()
{
    // The old frequencies stay readable; only the next BuildNoteFreqTable is forced to recompute.
    m_iTuning = -1;
}

void CMicroTuning::BuildNoteFreqTable(int tuning)
{
    if (tuning == m_iTuning) return;
    // The factor is 1/32, so entry 117, five octaves above entry 57, equals the tuning in Hz. A
    // tuning of 440 gives 13.75 at entry 57, as in the global table.
    for (int i = 0; i < kNoteTableSize; ++i) m_dNoteFreq[i] = tuning * 0.03125 * std::pow(2.0, (i - 57) / 12.0);
    m_iTuning = tuning;
}

// ---------------------------------------------------------------------------------------

namespace {
const char s_noteNames[12][3] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
}

// The text lasts until the next call, which reuses the buffer. Note 61 gives "C#5"; from 120 on
// the octave needs two digits, so a blank takes its place.
const char* GetNoteName(int note)
{
    static char s_buffer[4];
    if (note < 0) return nullptr;
    const char* name = s_noteNames[note % 12];
    s_buffer[0] = name[0];
    s_buffer[1] = name[1];
    s_buffer[2] = note > 119 ? ' ' : (char)('0' + note / 12);
    s_buffer[3] = 0;
    return s_buffer;
}

// Has its own buffer and writes the octave in full: note 125 gives "F-10".
const char* GetNoteString(int note)
{
    static char s_buffer[16];
    if (note < 0) return "null";
    const char* name = s_noteNames[note % 12];
    std::snprintf(s_buffer, sizeof s_buffer, "%c%c%d", name[0], name[1], note / 12);
    return s_buffer;
}

// Rounds to the nearest semitone: 450 Hz lies 0.389 above 440 Hz, so it gives note 57 and 38
// cents. Cents are cut towards zero and run from -50 to 49. Frequencies below about 15.9 Hz give
// negative notes.
int FreqToNote(double frequency, int* cents)
{
    // Set before the check so that a rejected frequency also leaves a defined value.
    if (cents) *cents = 0;
    if (!(frequency > 0.0) || !std::isfinite(frequency)) return -1;
    double a = 12.0 * std::log2(frequency / 440.0);
    double nearest = std::floor(a + 0.5);
    if (cents) *cents = (int)((a - nearest) * 100.0);
    return (int)nearest + 57;
}
