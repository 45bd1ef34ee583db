#pragma once
// The words through which the host's timing reaches every module: sample rate, step length,
// song position, block length, tempo and vector level. Modules read them while they render and
// while a patch is built or loaded.
//
// Each engine keeps the timing its host gave it (KSynth) and publishes it into these words of
// the calling thread at every entry that renders or computes with it: the render on the audio
// thread, program selection, loads, state restores and saves on the main thread. The words are
// per thread, so two engines rendering on two audio threads of one process never read each
// other's values, and a thread that renders several engines one after the other sees each
// engine's own timing during its render. A thread that no engine has entered reads the
// defaults below.
//
// They are plain thread-local words (no constructor, no wrapper call), hidden in the engine
// library and compiled in the initial-exec model (engine/CMakeLists.txt), so an access is a
// fixed offset from the thread pointer, without a lock or an atomic, and a new audio thread
// has them from its start: nothing is allocated at its first block.
#define MERVANE_THREAD_WORD __thread __attribute__((visibility("hidden")))

extern MERVANE_THREAD_WORD int g_iSampleRate;   // read by most modules, kernels and oscillators
extern MERVANE_THREAD_WORD int g_iSampleRate2;   // second copy, read by a few envelopes, equalisers and a panel
extern MERVANE_THREAD_WORD float g_fStepLength;   // samples per sixteenth note
extern MERVANE_THREAD_WORD double g_dSongPosition;   // host beat position at the start of the block
extern MERVANE_THREAD_WORD double g_dBeatsPerBlock;   // beats per block
extern MERVANE_THREAD_WORD int g_iBlockLength;   // frames of the current host call
extern MERVANE_THREAD_WORD int g_iTempo;   // beats per minute
extern MERVANE_THREAD_WORD int g_iVectorLevel;   // published by the engine when a program is selected
// Non-zero while the host renders offline (KSynth_Interface::SetOfflineRender): a module may
// then wait, boundedly, for what its own thread prepares; a live render (0) never waits.
extern MERVANE_THREAD_WORD int g_iOfflineRender;

// Defaults until the host says otherwise: 44100 Hz and 120 BPM with its step length.
constexpr int kDefaultSampleRate = 44100;
constexpr int kDefaultTempo = 120;

// Samples per sixteenth note; a missing (zero or negative) tempo or rate counts as the default,
// so that no module divides by an unset word.
float DefaultStepLength(int sampleRate, int tempo);
// The step length and tempo as modules should use them: never zero.
float SafeStepLength();
int SafeTempo();
