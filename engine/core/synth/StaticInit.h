#pragma once
// Process-wide objects that the library's static initialiser sets up when it is loaded, in
// this order: the CPU-meter timer base, the settings table (freed at exit), the note-frequency
// tables, the module registry, the clip display constant, the two envelope containers, the
// resource manager's layout defaults and the GUI timer base, the resource manager, the
// 512-point spectrum FFT, the sorted panel registry, and the emptied engine instance list.
// At exit the FFT and the resource manager are destroyed and the settings table is freed.
#include "Containers.h"
#include "FFT.h"

extern double g_dCpuTimerBase;   // seconds per host-clock tick (CPU meter)
extern double g_dGuiTimerBase;   // the same for the GUI
// The display constant of the Output module's "Clip" parameter (10.0).
extern float g_fClipDisplayRange;
// The envelope containers the envelope editors of the panels share.
extern CEnvelopeContainer g_EnvelopeContainers[2];
// The process-wide 512-point FFT of the spectrum display.
extern KFFT<float>* g_pSpectrumFFT;
constexpr long kSpectrumFFTLength = 512;

// True once the initialiser has run (always, after the library is loaded).
bool StaticInitDone();
